// The bus of the SoC models: register blocks mapped at their module addresses,
// one memory interface for whatever holds DRAM (the host process itself in the
// host build, the emulator's memory under fwrun), and a log of every access.
// A model never knows which CPU drives it.
#ifndef SIM_SOC_BUS_H
#define SIM_SOC_BUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simsoc {

// A register block. Offsets are from the block's base; accesses are 32-bit.
class Device {
public:
    virtual ~Device() = default;
    virtual const char *name() const = 0;
    virtual uint32_t read32(uint32_t off) = 0;
    virtual void write32(uint32_t off, uint32_t value) = 0;
};

// DRAM as a bus master (the flash DMA) sees it.
class Memory {
public:
    virtual ~Memory() = default;
    virtual bool read(uint32_t addr, void *dst, size_t len) = 0;
    virtual bool write(uint32_t addr, const void *src, size_t len) = 0;
};

// A block that keeps what is written and reads it back; reset value 0 unless
// preset. It stands for blocks whose behaviour nothing depends on.
class PlainRegs : public Device {
public:
    PlainRegs(const char *name, uint32_t size) : name_(name), regs_(size / 4, 0) {}
    const char *name() const override { return name_.c_str(); }
    uint32_t read32(uint32_t off) override { return off / 4 < regs_.size() ? regs_[off / 4] : 0; }
    void write32(uint32_t off, uint32_t v) override { if (off / 4 < regs_.size()) regs_[off / 4] = v; }
    void preset(uint32_t off, uint32_t v) { regs_.at(off / 4) = v; }
private:
    std::string name_;
    std::vector<uint32_t> regs_;
};

struct Access {
    bool write;
    uint32_t addr;
    uint32_t value;
    const Device *dev;   // null: no model maps the address
};

class Bus {
public:
    // Map a block; the bus does not own it. Later maps win over earlier ones.
    void map(uint32_t base, uint32_t size, Device *dev);
    Device *find(uint32_t addr, uint32_t *off) const;

    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t value);

    void set_memory(Memory *mem) { mem_ = mem; }
    Memory *memory() const { return mem_; }

    // Access log (off by default: a full run makes millions of accesses).
    bool logging = false;
    std::vector<Access> log;
    // Accesses that no model maps, always kept.
    std::vector<Access> unmapped;

    struct Region { uint32_t base, size; Device *dev; };
    const std::vector<Region> &regions() const { return regions_; }

private:
    std::vector<Region> regions_;
    Memory *mem_ = nullptr;
};

// The bus the host build's register accessors use (sim/hostfw).
Bus *current_bus();
void set_current_bus(Bus *bus);

} // namespace simsoc

#endif
