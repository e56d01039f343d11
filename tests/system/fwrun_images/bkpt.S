@ Halts on a breakpoint, as the exception stubs of the vector page do.
        .syntax unified
        .arm
        .global _start
_start:
        nop
        bkpt    #0
        mov     r4, #0
        bx      r4
