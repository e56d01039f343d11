@ Two ARM instructions, then six Thumb instructions of 16 and 32 bits.
        .syntax unified
        .arm
        .global _start
_start:
        adr     r0, t + 1
        bx      r0
        .thumb
t:      movs    r1, #1
        mov.w   r2, #0x1000
        adds    r1, r1, #1
        movw    r3, #0x1234
        movs    r4, #0
        bx      r4
