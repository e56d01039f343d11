// Recording stand-in of the CPU layer for the host build.
#include "host_cpu.h"

#include "ZelkCSL_Cpu.h"
#include "bus.h"

namespace hostcpu {

static std::vector<Record> g_log;
static uint32_t g_sctlr;
static size_t g_dropped;

std::vector<Record> &log() { return g_log; }
size_t dropped() { return g_dropped; }
void reset()
{
    g_log.clear();
    g_sctlr = 0;
    g_dropped = 0;
}
void set_sctlr(uint32_t value) { g_sctlr = value; }
uint32_t sctlr() { return g_sctlr; }

static void record(Op op, uint32_t arg)
{
    simsoc::Bus *bus = simsoc::current_bus();
    if (g_log.size() >= kMaxRecords) {
        ++g_dropped;
        return;
    }
    g_log.push_back(Record{op, arg, bus ? bus->log.size() : 0});
}

} // namespace hostcpu

void ZelkCSL_CpuDCacheInvalidateSetWay(uint32_t SetWay)
{
    hostcpu::record(hostcpu::Op::DCacheInvalidateSetWay, SetWay);
}
void ZelkCSL_CpuDCacheInvalidateMva(uint32_t Mva)
{
    hostcpu::record(hostcpu::Op::DCacheInvalidateMva, Mva);
}
void ZelkCSL_CpuDCacheCleanMva(uint32_t Mva) { hostcpu::record(hostcpu::Op::DCacheCleanMva, Mva); }
void ZelkCSL_CpuDCacheCleanInvalidateMva(uint32_t Mva)
{
    hostcpu::record(hostcpu::Op::DCacheCleanInvalidateMva, Mva);
}
// A range operation records each of its lines and then its barrier, as the
// instructions would run.
// The loop is the one the module's build runs, with a record in place of the
// instruction.
static void record_range(hostcpu::Op op, uint32_t first, uint32_t last)
{
    ZELK_CPU_DCACHE_RANGE_LOOP(op, hostcpu::record, first, last);
    hostcpu::record(hostcpu::Op::Dsb, 0);
}
void ZelkCSL_CpuDCacheInvalidateMvaRange(uint32_t First, uint32_t Last)
{
    record_range(hostcpu::Op::DCacheInvalidateMva, First, Last);
}
void ZelkCSL_CpuDCacheCleanMvaRange(uint32_t First, uint32_t Last)
{
    record_range(hostcpu::Op::DCacheCleanMva, First, Last);
}
void ZelkCSL_CpuDCacheCleanInvalidateMvaRange(uint32_t First, uint32_t Last)
{
    record_range(hostcpu::Op::DCacheCleanInvalidateMva, First, Last);
}
void ZelkCSL_CpuDsb(void) { hostcpu::record(hostcpu::Op::Dsb, 0); }
uint32_t ZelkCSL_CpuReadSctlr(void) { return hostcpu::g_sctlr; }
