@ Touches a register address that no SoC model maps, then ends normally.
        .syntax unified
        .arm
        .global _start
_start:
        ldr     r0, =0xE7FF0000
        ldr     r1, [r0]
        str     r1, [r0, #4]
        mov     r4, #0
        bx      r4
        .ltorg
