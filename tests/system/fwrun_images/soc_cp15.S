@ The CPU layer's coprocessor operations (ZelkCSL_Cpu_target.cpp) on the
@ emulated core: data cache invalidate by set/way for every set and way,
@ invalidate, clean and clean-and-invalidate by address over a few lines,
@ barriers, and a read of the system control register, which goes into word 1
@ of the result record (word 0 the record magic). Then the jump to address 0.
        .syntax unified
        .arm
        .global _start
_start:
        mov     r4, #0                  @ way
1:      mov     r5, #0                  @ set
2:      orr     r0, r5, r4              @ way << 30 | set << 5
        mcr     p15, 0, r0, c7, c6, 2   @ DCISW
        add     r5, r5, #32
        cmp     r5, #8192
        bne     2b
        adds    r4, r4, #0x40000000
        bne     1b
        dsb
        ldr     r0, =0x03C48000         @ the bounce buffer
        add     r1, r0, #0x100
3:      mcr     p15, 0, r0, c7, c6, 1   @ DCIMVAC
        mcr     p15, 0, r0, c7, c10, 1  @ DCCMVAC
        mcr     p15, 0, r0, c7, c14, 1  @ DCCIMVAC
        add     r0, r0, #32
        cmp     r0, r1
        bne     3b
        dsb
        mrc     p15, 0, r2, c1, c0, 0   @ SCTLR
        ldr     r0, =0x03CF0000
        ldr     r1, =0xB0329AC3
        str     r1, [r0]
        str     r2, [r0, #4]
        mov     r4, #0
        bx      r4
