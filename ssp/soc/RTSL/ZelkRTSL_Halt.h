/*
 * Stop the program for good: an endless loop without a message, for the
 * impossible arguments and unsupported geometries of the flash layers. In the
 * host build the loop calls ZelkHost_Halt (sim/hostfw), which ends the test
 * process with a message instead of spinning.
 */
#ifndef ZELK_RTSL_HALT_H
#define ZELK_RTSL_HALT_H

#ifdef ZELK_HOST_BUILD
extern "C" void ZelkHost_Halt(const char *pWhere);
#define ZELK_HALT(where) do { for (;;) ZelkHost_Halt(where); } while (0)
#else
#define ZELK_HALT(where) do { for (;;) { __asm__ volatile("" ::: "memory"); } } while (0)
#endif

#endif
