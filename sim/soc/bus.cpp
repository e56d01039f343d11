/*
 * Routes 32-bit accesses to the mapped device, passing the offset from its base, and records them.
 * An unmapped address reads as 0, swallows writes and is noted even when logging is off.
 */
#include "bus.h"

namespace simsoc {

void Bus::map(uint32_t base, uint32_t size, Device *dev)
{
    // Inserting at the front lets find meet the newest region first.
    regions_.insert(regions_.begin(), Region{base, size, dev});
}

Device *Bus::find(uint32_t addr, uint32_t *off) const
{
    for (const Region &r : regions_) {
        // Comparing the difference avoids base + size, which could wrap at the top of the address
        // space.
        if (addr >= r.base && addr - r.base < r.size) {
            if (off) *off = addr - r.base;
            return r.dev;
        }
    }
    return nullptr;
}

uint32_t Bus::read32(uint32_t addr)
{
    uint32_t off = 0;
    Device *dev = find(addr, &off);
    uint32_t v = dev ? dev->read32(off) : 0;
    if (!dev) unmapped.push_back(Access{false, addr, 0, nullptr});
    if (logging) log.push_back(Access{false, addr, v, dev});
    return v;
}

void Bus::write32(uint32_t addr, uint32_t value)
{
    uint32_t off = 0;
    Device *dev = find(addr, &off);
    if (logging) log.push_back(Access{true, addr, value, dev});
    if (dev) dev->write32(off, value);
    else unmapped.push_back(Access{true, addr, value, nullptr});
}

static Bus *g_current;
Bus *current_bus() { return g_current; }
void set_current_bus(Bus *bus) { g_current = bus; }

} // namespace simsoc
