// The programmer's main sequence on the host: the SoC comes up in order, the
// whole L1 data cache is invalidated (recording CPU layer) before anything
// else but the L2 Control read, and nothing touches an unmapped address.
#include "soc_fixture.h"

#include "soc_bringup_check.h"

#include <csetjmp>

#include "ZelkFWPROG.h"
#include "host_fwprog.h"

namespace {

class BringUpOrder : public SocFixture {
protected:
    void RunMain()
    {
        uint32_t *words[] = {&begin_bst_image, &begin_bld_image, &begin_pba_image, &begin_sys_image,
                             &begin_rom_image, &begin_dsp_image, &begin_lnx_image, &begin_dtb_image,
                             &begin_rfs_image, &end_bst_image, &end_bld_image, &end_pba_image,
                             &end_sys_image, &end_rom_image, &end_dsp_image, &end_lnx_image,
                             &end_dtb_image, &end_rfs_image};
        for (uint32_t *w : words) *w = 0x00200000u;  // no image linked
        flashwriter_result_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result_area));
        ZelkHost_JumpToZeroArmed = true;
        if (setjmp(ZelkHost_JumpToZeroBuf) == 0) {
            ZelkFWPROG_HostMain();
            FAIL() << "main returned";
        }
    }
    alignas(4) uint8_t result_area[128] = {};
};

TEST_F(BringUpOrder, MainBringsTheSocUpInOrder)
{
    RunMain();
    std::vector<bringup::Access> log;
    for (const simsoc::Access &a : soc.bus.log) log.push_back({a.write, a.addr, a.value, a.dev != nullptr});
    bringup::Milestones m = bringup::expect_bringup_order(log, bringup::banner());
    EXPECT_GT(m.banner_done, m.first_byte);

    // L1: every set of every way invalidated, then a barrier, all between the
    // L2 Control read (access 0) and the first clock register access.
    size_t first_clk = 0;
    while (first_clk < log.size() && (log[first_clk].addr >> 12) != 0xEC170u) first_clk++;
    const auto &cpu = hostcpu::log();
    ASSERT_GE(cpu.size(), 1025u);
    for (size_t i = 0; i < 1024; i++) {
        ASSERT_EQ(cpu[i].op, hostcpu::Op::DCacheInvalidateSetWay) << i;
        EXPECT_EQ(cpu[i].arg, uint32_t((i / 256) << 30 | (i % 256) << 5));
        EXPECT_EQ(cpu[i].bus_pos, 1u);
    }
    EXPECT_EQ(cpu[1024].op, hostcpu::Op::Dsb);
    EXPECT_LE(cpu[1024].bus_pos, first_clk);
}

} // namespace
