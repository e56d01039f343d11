// A simulated module on the current bus, with the access log on, for the
// SoC bring-up tests.
#ifndef TESTS_FLASHWRITER_SOC_FIXTURE_H
#define TESTS_FLASHWRITER_SOC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bringup.h"
#include "host_cpu.h"
#include "host_memory.h"
#include "soc.h"

class SocFixture : public ::testing::Test {
protected:
    simsoc::HostMemory mem;
    simsoc::Soc soc{&mem};

    void SetUp() override
    {
        simsoc::set_current_bus(&soc.bus);
        soc.bus.logging = true;
        hostcpu::reset();
    }
    void TearDown() override
    {
        EXPECT_TRUE(soc.bus.unmapped.empty()) << "access to an unmapped address";
        simsoc::set_current_bus(nullptr);
    }

    // Accesses (writes only unless reads is set) to [base, base + size).
    std::vector<simsoc::Access> accesses(uint32_t base, uint32_t size, bool reads = false) const
    {
        std::vector<simsoc::Access> out;
        for (const simsoc::Access &a : soc.bus.log)
            if ((a.write || reads) && a.addr >= base && a.addr - base < size) out.push_back(a);
        return out;
    }
    std::vector<uint32_t> writes_to(uint32_t addr) const
    {
        std::vector<uint32_t> out;
        for (const simsoc::Access &a : soc.bus.log)
            if (a.write && a.addr == addr) out.push_back(a.value);
        return out;
    }
    size_t write_count() const
    {
        size_t n = 0;
        for (const simsoc::Access &a : soc.bus.log) n += a.write;
        return n;
    }
};

#endif
