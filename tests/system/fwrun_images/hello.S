@ Sends a text through UART0 the way the console does (wait for TxEmpty,
@ then write the data register), one byte with a byte store, leaves a
@ recognisable result record and jumps to address 0.
        .syntax unified
        .arm
        .global _start
_start:
        ldr     r0, =0xE8005000
        adr     r1, msg
1:      ldrb    r2, [r1], #1
        cmp     r2, #0
        beq     3f
2:      ldr     r3, [r0, #0x14]
        tst     r3, #0x40
        beq     2b
        str     r2, [r0]
        b       1b
3:      mov     r2, #'!'
        strb    r2, [r0]
        ldr     r0, =0x03CF0000
        ldr     r1, =0xB0329AC3
        str     r1, [r0], #4
        mov     r2, #1
4:      str     r2, [r0], #4
        add     r2, r2, #1
        cmp     r2, #17
        bne     4b
        mov     r4, #0
        bx      r4
msg:    .asciz  "hello\r\n\x80\xff"
        .ltorg
