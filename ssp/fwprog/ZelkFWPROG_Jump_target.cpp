/*
 * The programmer's last step on the module: a branch (not a call) to address
 * 0, in ARM state. What runs there belongs to the platform.
 */
#include "ZelkFWPROG.h"

extern "C" void ZelkFWPROG_JumpToZero(void)
{
    __asm__ volatile("mov r0, #0\n\t"
                     "bx  r0\n\t" ::: "r0", "memory");
    __builtin_unreachable();
}
