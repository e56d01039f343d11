// The CPU layer of the host build: a recording stand-in for the Cortex-A9
// cache maintenance, barrier and control-register instructions
// (ssp/soc/CSL/ZelkCSL_Cpu.h). Tests read the log; each entry carries the
// length of the current bus's access log at that moment, so that CPU
// operations and register accesses can be put in one order.
#ifndef SIM_HOSTFW_HOST_CPU_H
#define SIM_HOSTFW_HOST_CPU_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostcpu {

enum class Op {
    DCacheInvalidateSetWay,
    DCacheInvalidateMva,
    DCacheCleanMva,
    DCacheCleanInvalidateMva,
    Dsb,
};

struct Record {
    Op op;
    uint32_t arg;     // set/way word or address; 0 for a barrier
    size_t bus_pos;   // simsoc::current_bus()->log.size() when it ran (0 without a bus)
};

// The operations since the last reset(), at most kMaxRecords of them (a long
// host run keeps counting in dropped() instead of growing without end).
constexpr size_t kMaxRecords = size_t(1) << 20;
std::vector<Record> &log();
size_t dropped();
// Clears the log and puts the control register back to its reset value.
void reset();
// What ZelkCSL_CpuReadSctlr returns (reset value 0: MMU and caches off).
void set_sctlr(uint32_t value);
uint32_t sctlr();

} // namespace hostcpu

#endif
