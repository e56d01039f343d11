@ Runs a permanently undefined instruction.
        .syntax unified
        .arm
        .global _start
_start:
        nop
        nop
        .word   0xE7F000F0
        mov     r4, #0
        bx      r4
