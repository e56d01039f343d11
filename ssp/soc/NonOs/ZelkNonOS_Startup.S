/*
 * Start-up code of flashwriter: the vector page at the image base and the
 * reset handler that every core runs.
 *
 * THE ASSUMPTION THE WHOLE PROGRAM RESTS ON: the boot ROM enters this code
 * with the MMU, the data cache and the L2 cache OFF. Nothing here turns them
 * off. Start-up clears the BSS with plain stores and later code hands
 * physical buffer addresses to the flash DMA, treats the payload as plain
 * memory and leaves the result record with a plain copy; all of that is only
 * right while addresses are physical and no cache holds stale or dirty lines.
 *
 * The vector page is the entry point and carries the two words the host
 * reads (result area at offset 0x40, command area at offset 0x50). The
 * program never sets the vector base address; whatever exception arrives
 * through this table ends on a breakpoint instruction.
 *
 * The reset handler uses no stack until the mode stacks are set and calls
 * nothing but init_vfpv3, which uses none.
 */
        .syntax unified
        .arm
        .fpu    vfpv3

        .equ    MODE_FIQ_MASKED, 0xD1     /* FIQ, IRQ and FIQ masked */
        .equ    MODE_IRQ_MASKED, 0xD2
        .equ    MODE_ABT_MASKED, 0xD7
        .equ    MODE_UND_MASKED, 0xDB
        .equ    MODE_SYS_MASKED, 0xDF
        .equ    MODE_SVC_MASKED, 0xD3

        .equ    STACK_ROW_SIZE,  24       /* six words per core */
        .equ    STACK_COL_UND,   0
        .equ    STACK_COL_ABT,   4
        .equ    STACK_COL_IRQ,   8
        .equ    STACK_COL_FIQ,   12
        .equ    STACK_COL_SVC,   16
        .equ    STACK_COL_SYS,   20

        .equ    CORE_RELEASE_FLAG, 0xDEADBEAF   /* park mailbox: 0xA5 releases */
        .equ    CORE_RELEASED,     0xA5
        .equ    CORE_JUMP_WORD,    0x00000000   /* where a released core goes */

        .section .vectors, "ax", %progbits
        .global _ZelkVectorTable
_ZelkVectorTable:
        b       _ZelkResetHandler               /* 0x00 reset */
        b       Undefined_Addr                  /* 0x04 undefined instruction */
        b       SWI_Addr                        /* 0x08 software interrupt */
        b       Prefetch_Addr                   /* 0x0C prefetch abort */
        b       Abort_Addr                      /* 0x10 data abort */
        b       .                               /* 0x14 reserved */
        ldr     pc, _ZelkIrqVector              /* 0x18 IRQ */
        ldr     pc, _ZelkFiqVector              /* 0x1C FIQ */
        .rept   8                               /* 0x20 - 0x3C */
        nop
        .endr
        .global flashwriter_result_address
        .type   flashwriter_result_address, %object
flashwriter_result_address:                     /* 0x40 */
        .word   __flashwriter_result
        .size   flashwriter_result_address, 4
        .rept   3                               /* 0x44 - 0x4C */
        nop
        .endr
        .global flashwriter_command_address
        .type   flashwriter_command_address, %object
flashwriter_command_address:                    /* 0x50 */
        .word   __flashwriter_command
        .size   flashwriter_command_address, 4
        .rept   3                               /* 0x54 - 0x5C */
        nop
        .endr

/* 0x60: reset handler, on every core the boot ROM starts. */
        .global _ZelkResetHandler
        .global __ZelkProgramStart
        .type   _ZelkResetHandler, %function
_ZelkResetHandler:
__ZelkProgramStart:
        mrc     p15, 0, r4, c0, c0, 5           /* multiprocessor affinity */
        and     r4, r4, #3                      /* core number */
        mov     r0, #STACK_ROW_SIZE
        mul     r4, r4, r0                      /* r4: row offset, kept to the end */
        adr     r5, ZelkStackTopTable
        add     r5, r5, r4                      /* this core's row */

        /* One stack per mode, interrupts masked; the other status bits stay. */
        msr     cpsr_c, #MODE_FIQ_MASKED
        ldr     sp, [r5, #STACK_COL_FIQ]
        msr     cpsr_c, #MODE_IRQ_MASKED
        ldr     sp, [r5, #STACK_COL_IRQ]
        msr     cpsr_c, #MODE_ABT_MASKED
        ldr     sp, [r5, #STACK_COL_ABT]
        msr     cpsr_c, #MODE_UND_MASKED
        ldr     sp, [r5, #STACK_COL_UND]
        msr     cpsr_c, #MODE_SYS_MASKED
        ldr     sp, [r5, #STACK_COL_SYS]
        msr     cpsr_c, #MODE_SVC_MASKED        /* stay in supervisor mode */
        ldr     sp, [r5, #STACK_COL_SVC]

        bl      init_vfpv3

        cmp     r4, #0
        bne     Core1Waiting

ContinueCore0Init:
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        add     r1, r1, #3
        bic     r1, r1, #3                      /* end rounded up to a whole word */
        mov     r2, #0
        mov     r3, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
BssZeroInit:                                    /* ten words per store while 40 bytes remain */
        stmia   r0!, {r2, r3, r5-r12}
        sub     r4, r1, r0
        cmp     r4, #40
        bge     BssZeroInit
BssZeroInitRemain:                              /* then one word per store */
        cmp     r0, r1
        strlo   r2, [r0], #4
        blo     BssZeroInitRemain
BssInitDone:
        b       main

/* A secondary core waits, without a stack, for someone outside the program
 * to write its target address to address 0 and 0xA5 to the release flag. */
Core1Waiting:
        ldr     r0, =CORE_RELEASE_FLAG
1:      ldr     r1, [r0]                        /* unaligned word: the mailbox as the platform has it */
        cmp     r1, #CORE_RELEASED
        bne     1b
        mov     r0, #CORE_JUMP_WORD
        ldr     r1, [r0]
        bx      r1
        .size   _ZelkResetHandler, . - _ZelkResetHandler

/* Full access to coprocessors 10 and 11, then the floating-point unit on,
 * flush-to-zero and default NaN. Uses r0 only and no stack. */
        .global init_vfpv3
        .type   init_vfpv3, %function
init_vfpv3:
        mrc     p15, 0, r0, c1, c0, 2           /* coprocessor access control */
        orr     r0, r0, #(0xF << 20)
        mcr     p15, 0, r0, c1, c0, 2
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 4           /* instruction synchronisation barrier */
        mov     r0, #0x40000000
        vmsr    fpexc, r0                       /* enable */
        mov     r0, #0x03000000
        vmsr    fpscr, r0                       /* flush-to-zero, default NaN */
        bx      lr
        .size   init_vfpv3, . - init_vfpv3

/* Whatever lands here halts. */
        .global stop
stop:
        .rept   12
        bkpt    #0
        .endr
        .global Undefined_Addr, SWI_Addr, Prefetch_Addr, Abort_Addr, IRQ_Addr, FIQ_Addr
Undefined_Addr: bkpt    #0
SWI_Addr:       bkpt    #0
Prefetch_Addr:  bkpt    #0
Abort_Addr:     bkpt    #0
IRQ_Addr:       bkpt    #0
FIQ_Addr:       bkpt    #0

_ZelkIrqVector: .word   IRQ_Addr
_ZelkFiqVector: .word   FIQ_Addr

        .ltorg

/* Stack-top table: one row per core, columns undefined, abort, IRQ, FIQ,
 * supervisor, system. Only core 0's row exists. */
        .balign 4
        .global ZelkStackTopTable
ZelkStackTopTable:
Core0UndStack:  .word   __und_stack_end
Core0AbtStack:  .word   __abt_stack_end
Core0IrqStack:  .word   __irq_stack_end
Core0FiqStack:  .word   __fiq_stack_end
Core0SvcStack:  .word   __svc_stack_end
Core0SysStack:  .word   __sys_stack_end
