// Test fixture of the programming tests: the simulated module with the
// console, the NAND fakes reset to an erased flash, the board's layout.
#ifndef FWCORE_FIXTURE_H
#define FWCORE_FIXTURE_H

#include "fwcore_nand_fake.h"
#include "fwcore_soc_fixture.h"

class FwCoreFixture : public FwCoreSocFixture {
protected:
    void SetUp() override
    {
        FwCoreSocFixture::SetUp();
        g_Fake.Reset();
        SetBoardLayout();
        SetDtb(nullptr);
        g_FwPtbState = FW_PTB_NOT_READ;   // a new run: the table is read at its first use
        g_MainBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
        g_MirrBbtDesc.Block = ZELK_NAND_BBT_NO_BLOCK;
    }
};

#endif
