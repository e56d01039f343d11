@ Never ends: a busy wait that nothing releases.
        .syntax unified
        .arm
        .global _start
_start:
        mov     r0, #0
1:      add     r0, r0, #1
        b       1b
