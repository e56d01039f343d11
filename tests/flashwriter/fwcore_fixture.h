// Test fixture of the programmer's tests: the simulated module on the bus
// (its UART0 model collects the console bytes), the NAND fakes reset to an
// erased flash, the board's layout.
#ifndef FWCORE_FIXTURE_H
#define FWCORE_FIXTURE_H

#include "fwcore_nand_fake.h"

#include "ZelkNonOS_Uart.h"
#include "host_memory.h"
#include "soc.h"
#include "uart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class FwCoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        soc = std::make_unique<simsoc::Soc>(&mem);
        simsoc::set_current_bus(&soc->bus);
        ZelkNonOS_UartInit();
        soc->uart0->tx.clear();
        g_Fake.Reset();
        SetBoardLayout();
        SetDtb(nullptr);
    }
    void TearDown() override { simsoc::set_current_bus(nullptr); }
    std::string Tx()
    {
        std::string s = soc->uart0->tx;
        soc->uart0->tx.clear();
        return s;
    }

    simsoc::HostMemory mem;
    std::unique_ptr<simsoc::Soc> soc;
};

#endif
