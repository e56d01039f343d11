@ Sets registers and memory, then waits at 0x00100010 (the --stop-at tests).
        .syntax unified
        .arm
        .global _start
_start:
        ldr     r5, =0x12345678         @ 0x00
        ldr     r0, =0x00200000         @ 0x04
        str     r5, [r0]                @ 0x08
        mov     r6, #7                  @ 0x0C
here:   b       here                    @ 0x10
        .ltorg
