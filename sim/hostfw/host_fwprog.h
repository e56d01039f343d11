// Host stand-ins of what the programmer's main sequence takes from the ARM
// image: the eighteen link-time image words, the two vector-page words (tests
// point them at host buffers; with -m32 an address word is a real pointer),
// and the final branch to address 0, which here returns control to the test.
#ifndef SIM_HOSTFW_HOST_FWPROG_H
#define SIM_HOSTFW_HOST_FWPROG_H

#include <csetjmp>

// ZelkFWPROG_JumpToZero longjmps here (value 1) once a test has armed it;
// unarmed, it aborts the process.
extern std::jmp_buf ZelkHost_JumpToZeroBuf;
extern bool ZelkHost_JumpToZeroArmed;
// How many times the branch to address 0 was taken.
extern int ZelkHost_JumpToZeroCount;

#endif
