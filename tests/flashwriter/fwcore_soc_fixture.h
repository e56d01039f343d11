// The simulated module on the bus with the console set up; its UART0 model
// collects the console bytes.
#ifndef FWCORE_SOC_FIXTURE_H
#define FWCORE_SOC_FIXTURE_H

#include "ZelkNonOS_Uart.h"
#include "host_memory.h"
#include "soc.h"
#include "uart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class FwCoreSocFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        soc = std::make_unique<simsoc::Soc>(&mem);
        simsoc::set_current_bus(&soc->bus);
        ZelkNonOS_UartInit();
        soc->uart0->tx.clear();
    }
    void TearDown() override { simsoc::set_current_bus(nullptr); }
    // The console bytes sent since the last call.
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
