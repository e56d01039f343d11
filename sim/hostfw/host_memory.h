// DRAM in the host build: the test process itself. With 32-bit pointers an
// address word is the address of the buffer, so a bus master reads and writes
// it directly.
#ifndef SIM_HOSTFW_HOST_MEMORY_H
#define SIM_HOSTFW_HOST_MEMORY_H

#include "bus.h"

#include <cstring>

namespace simsoc {

class HostMemory : public Memory {
public:
    bool read(uint32_t addr, void *dst, size_t len) override
    {
        if (addr == 0) return false;
        std::memcpy(dst, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), len);
        return true;
    }
    bool write(uint32_t addr, const void *src, size_t len) override
    {
        if (addr == 0) return false;
        std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), src, len);
        return true;
    }
};

} // namespace simsoc

#endif
