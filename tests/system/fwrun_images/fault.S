@ Reads DRAM that the module does not have.
        .syntax unified
        .arm
        .global _start
_start:
        ldr     r0, =0x10000000
        ldr     r1, [r0]
        mov     r4, #0
        bx      r4
        .ltorg
