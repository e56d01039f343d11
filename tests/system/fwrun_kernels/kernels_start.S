/* Entry of the kernels image: a stack below the image, the kernels, then the
 * jump to address 0 that ends the run under fwrun. */
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    cpsid   if
    ldr     sp, =0x000F0000
    bl      KernelsMain
    mov     r0, #0
    bx      r0
