// Register accessors of the host build: every access goes to the current bus.
#include "bus.h"

#include <cstdio>
#include <cstdlib>

static simsoc::Bus *bus_or_die()
{
    simsoc::Bus *b = simsoc::current_bus();
    if (!b) {
        std::fprintf(stderr, "register access with no SoC model on the bus\n");
        std::abort();
    }
    return b;
}

extern "C" uint32_t ZelkHost_RegRead32(uint32_t Addr) { return bus_or_die()->read32(Addr); }
extern "C" void ZelkHost_RegWrite32(uint32_t Addr, uint32_t Val) { bus_or_die()->write32(Addr, Val); }
