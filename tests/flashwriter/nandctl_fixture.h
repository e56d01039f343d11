// Fixture of the NAND controller tests: a simulated module on host memory,
// set as the bus of the register accessors, with the flash controller state
// of the program cleared and the clock tree as main leaves it (core PLL
// 432 MHz). Helpers complete operations in the order the NAND driver does.
#ifndef TESTS_NANDCTL_FIXTURE_H
#define TESTS_NANDCTL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ZelkCSL_Dma.h"
#include "ZelkCSL_Fio.h"
#include "ZelkCSL_Nand.h"
#include "ZelkNAND_DevInfo.h"
#include "ZelkRTSL_Dma.h"
#include "ZelkRTSL_Fio.h"
#include "ZelkRTSL_Nand.h"
#include "flashctl.h"
#include "host_cpu.h"
#include "host_memory.h"
#include "ZelkRTSL_Pll.h"
#include "soc.h"

namespace nandctl_test {

// Gives each NAND test a fresh simulated module and the driver's own call sequences on it. SetUp
// builds the module, points the register accessors at it and zeroes the program's global
// controller state, which would otherwise carry over between tests. BringUp must run before Read,
// Program and Erase, because these rely on the device record it configures. The helpers start an
// operation, wait for its interrupts and then collect the status words into a Result.
constexpr uint32_t kMain = 2048;
constexpr uint32_t kSpare = 128;
constexpr uint32_t kPagesPerBlock = 64;

// Addresses count main bytes only, without the spare area: block 1, page 1 is (64 + 1) * 2048 =
// 0x20800.
inline uint32_t PageAddr(uint32_t block, uint32_t page) { return (block * kPagesPerBlock + page) * kMain; }

class NandCtlTest : public ::testing::Test {
protected:
    // Declared before soc, which holds a pointer to it, so that it is destroyed after soc.
    simsoc::HostMemory mem;
    std::unique_ptr<simsoc::Soc> soc;
    // Borrowed from soc and valid only as long as that module lives.
    simsoc::FlashSystem *flash = nullptr;
    ZELK_NAND_DEV_INFO_s SavedInfo;

    void SetUp() override
    {
        // Saved first, because configuring can raise EccBits in the global record and some tests
        // edit it; TearDown runs even if the assertion below fails.
        SavedInfo = ZelkNAND_DevInfo;
        soc.reset(new simsoc::Soc(&mem));
        simsoc::set_current_bus(&soc->bus);
        flash = simsoc::flash_system(*soc);
        ASSERT_NE(flash, nullptr);
        hostcpu::reset();
        std::memset(&g_ZelkRTSL_FioCtrl, 0, sizeof g_ZelkRTSL_FioCtrl);
        std::memset(&ZelkRTSL_DmaCtrl, 0, sizeof ZelkRTSL_DmaCtrl);
        std::memset(&g_MainDmaReq, 0, sizeof g_MainDmaReq);
        std::memset(&g_SpareDmaReq, 0, sizeof g_SpareDmaReq);
        // The NAND timing words are worked out from half this rate, 216 MHz.
        ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] = 432000000u;
    }

    void TearDown() override
    {
        ZelkNAND_DevInfo = SavedInfo;
        simsoc::set_current_bus(nullptr);
    }

    uint32_t Reg(uint32_t addr) { return soc->bus.read32(addr); }

    ZELK_NAND_DEV_s *Dev() { return ZelkRTSL_NandGetDev(); }
    ZELK_NAND_HOST_s *Host() { return ZelkRTSL_NandGetHost(); }

    // Enough for reset, read ID and erase, which move no data by DMA.
    void WaitCmd()
    {
        ZelkRTSL_NandWaitInt();
        ZelkRTSL_FioWaitCmdInt();
    }

    // Reset, read ID, configure from the fitted chip's record, init, read ID again.
    void BringUp()
    {
        ZelkRTSL_NandReset();
        WaitCmd();
        ZelkRTSL_NandReadIDCmd(Dev());
        WaitCmd();
        ZelkRTSL_NandReadIDResult(Dev());
        ZelkRTSL_NandSetDevInfo(Dev(), &ZelkNAND_DevInfo);
        ZelkRTSL_NandInit(Host(), Dev());
        // The first read comes before configuration and uses the four-byte form; this one uses the
        // form chosen for the configured device.
        ZelkRTSL_NandReadIDCmd(Dev());
        WaitCmd();
        ZelkRTSL_NandReadIDResult(Dev());
    }

    struct Result {
        int ecc;
        int fio_dma;
        int fdma;
        uint32_t status;
    };

    // A read as the driver completes it; buffers must be 8-byte aligned.
    Result Read(uint32_t block, uint32_t page, uint32_t pages, uint8_t *pMain, uint8_t *pSpare,
                uint32_t area)
    {
        // Areas 0, 2 and 4 carry main data and areas 1, 3 and 4 spare data. Two pages of area 4
        // give 4096 main and 256 spare bytes.
        uint32_t mainLen = (area == 0 || area == 2 || area == 4) ? pages * kMain : 0;
        uint32_t spareLen = (area == 1 || area == 3 || area == 4) ? pages * kSpare : 0;
        // Without a spare request the spare bytes land in the bounce buffer, and the ECC report is
        // parsed from there.
        uint8_t *spareDown = spareLen ? pSpare : ZelkRTSL_FioGetBuf() + ZELK_FIO_BUF_SPARE_OFFSET;
        ZelkRTSL_NandRead(Host(), 0, PageAddr(block, page), pMain, spareDown, mainLen, spareLen, area);
        // A read ends in memory, so the flash DMA is waited for first; Program waits in a
        // different order, with the flash DMA last.
        ZelkRTSL_FDmaWaitInt();
        ZelkRTSL_FioWaitCmdInt();
        ZelkRTSL_FioWaitDmaInt();
        ZelkRTSL_NandWaitInt();
        Result r;
        r.ecc = area >= 2 ? ZelkRTSL_FioParseEccRpt(Dev(), spareDown, pages) : 0;
        r.fio_dma = ZelkRTSL_FioDmaParseStatus();
        r.fdma = ZelkRTSL_FDmaParseStatus();
        // A read collects no chip status, so the field is only given a defined value.
        r.status = 0;
        return r;
    }

    // A program as the driver completes it.
    Result Program(uint32_t block, uint32_t page, uint32_t pages, uint8_t *pMain, uint8_t *pSpare,
                   uint32_t area)
    {
        uint32_t mainLen = (area == 0 || area == 2 || area == 4) ? pages * kMain : 0;
        uint32_t spareLen = (area == 1 || area == 3 || area == 4) ? pages * kSpare : 0;
        ZelkRTSL_NandProgram(Host(), 0, PageAddr(block, page), pMain, pSpare, mainLen, spareLen, area);
        ZelkRTSL_NandWaitInt();
        ZelkRTSL_FioWaitCmdInt();
        ZelkRTSL_FioWaitDmaInt();
        ZelkRTSL_FDmaWaitInt();
        Result r;
        r.ecc = ZelkRTSL_FioParseEccRpt(Dev(), pSpare, pages);
        r.fio_dma = ZelkRTSL_FioDmaParseStatus();
        r.fdma = ZelkRTSL_FDmaParseStatus();
        r.status = ZelkRTSL_NandReadStatusResult();
        return r;
    }

    uint32_t Erase(uint32_t block)
    {
        // Any page of the block would name it; page 0 gives the block-aligned address.
        ZelkRTSL_NandErase(Dev(), 0, PageAddr(block, 0));
        WaitCmd();
        return ZelkRTSL_NandReadStatusResult();
    }

    bool LoadPlan(const char *text)
    {
        std::string err;
        bool ok = flash->chip.load_faults_text(text, &err);
        EXPECT_TRUE(ok) << err;
        return ok;
    }
};

// 8-byte aligned page buffers.
struct alignas(32) PageBuf {
    uint8_t main[4 * kMain];
    uint8_t spare[4 * kSpare];
};

inline void FillPattern(uint8_t *p, size_t n, uint32_t seed)
{
    // The i >> 8 term keeps 256-byte stretches from repeating: with seed 0, byte 0 is 0 and byte
    // 256 is 1.
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)((i * 131u + seed * 7u + (i >> 8)) ^ seed);
}

} // namespace nandctl_test

#endif
