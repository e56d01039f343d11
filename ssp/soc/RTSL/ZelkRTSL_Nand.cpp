/*
 * NAND controller runtime layer: host and device records, configuration from
 * the database record, timing words, and the starts of reset, read ID, erase,
 * page read and page program. Completion is the caller's (wait and parse).
 */
#include "ZelkRTSL_Nand.h"

#include <string.h>

#include "ZelkCSL_Nand.h"
#include "ZelkRTSL_Fio.h"
#include "ZelkRTSL_Halt.h"
#include "ZelkRTSL_Pll.h"

// Static storage, because the host record keeps plain pointers to both buffers after
// ZelkRTSL_NandInit returns.
uint8_t DummyWriteMainBuffer[ZELK_NAND_DUMMY_WRITE_MAIN_SIZE];
uint8_t DummyWriteSpareBuffer[ZELK_NAND_DUMMY_WRITE_SPARE_SIZE];

// The host sits inside the global FIO control record beside FlashTx, so the pointer is never null,
// even before any configuration.
ZELK_NAND_HOST_s *ZelkRTSL_NandGetHost(void)
{
    return &g_ZelkRTSL_FioCtrl.NandHost;
}

ZELK_NAND_DEV_s *ZelkRTSL_NandGetDev(void)
{
    return &g_ZelkRTSL_FioCtrl.NandHost.Device;
}

void ZelkRTSL_NandReset(void)
{
    ZelkCSL_NandReset();
}

void ZelkRTSL_NandWaitInt(void)
{
    ZelkCSL_NandWaitInt();
}

// Five ID cycles are used only when a bound database record asks for them. A null or unconfigured
// device falls back to four, so the ID can be read before a record is chosen.
void ZelkRTSL_NandReadIDCmd(ZELK_NAND_DEV_s *pDev)
{
    if (pDev != 0 && pDev->pNandInfo != 0 && pDev->pNandInfo->IdCycles == 5)
        ZelkCSL_NandReadID5Cmd();
    else
        ZelkCSL_NandReadID4Cmd();
}

// Keeps four ID bytes whichever command was sent. The read must have completed, and pDev must not
// be null.
void ZelkRTSL_NandReadIDResult(ZELK_NAND_DEV_s *pDev)
{
    pDev->ID = ZelkCSL_NandReadID4Result();
}

uint32_t ZelkRTSL_NandReadStatusResult(void)
{
    return ZelkCSL_NandReadStatusResult();
}

// Uses the controller word that ZelkRTSL_NandDBDevConfig built, so the device must be configured
// first.
void ZelkRTSL_NandErase(ZELK_NAND_DEV_s *pDev, uint32_t AddrHi, uint32_t Addr)
{
    if (pDev == 0)
        ZELK_HALT("ZelkRTSL_NandErase");
    ZelkCSL_NandErase(pDev->Ctrl, AddrHi, Addr);
}

/* Records the transfer in FlashTx and checks the area; shared by read and program. */
static void NandRecordTx(ZELK_NAND_HOST_s *pHost, uint32_t Cmd, uint32_t AddrHi, uint32_t Addr,
                         uint8_t *pMain, uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen,
                         uint32_t Area, const char *pWhere)
{
    // One global record describes the current transfer, so each read or program overwrites the
    // previous one.
    ZELK_FLASH_TX_s *pTx = &g_ZelkRTSL_FioCtrl.FlashTx;

    if (pHost == 0)
        ZELK_HALT(pWhere);
    pTx->FlashType = ZELK_FLASH_TYPE_NAND;
    pTx->Arg.pNandHost = pHost;
    pTx->Arg.pNandDev = &pHost->Device;
    pTx->Arg.AddrHi = AddrHi;
    pTx->Arg.Addr = Addr;
    pTx->Arg.pMain = pMain;
    pTx->Arg.pSpare = pSpare;
    pTx->Arg.MainLen = MainLen;
    pTx->Arg.SpareLen = SpareLen;
    pTx->Cmd = Cmd;
    // ZELK_HALT never returns, so only areas 0 to 4 are stored.
    if (Area > NAND_AREA_ALL_ECC)
        ZELK_HALT(pWhere);
    pTx->Arg.Area = Area;
}

/* BCH for a descriptor-mode transfer: off for areas 0 and 1, on for 2 to 4. */
static void NandBchForArea(const ZELK_NAND_DEV_INFO_s *pInfo, uint32_t Area)
{
    // Set again for each descriptor transfer, since the one before may have left the BCH in the
    // other state.
    if (Area == NAND_AREA_MAIN || Area == NAND_AREA_SPARE)
        ZelkCSL_NandDisableBch();
    else
        ZelkCSL_NandEnableBch(pInfo->EccBits, pInfo->SpareSize);
}

// The order matters: the DMA setup at the end takes its buffers and lengths from FlashTx, which
// must be filled by then. On return the transfer is only started.
void ZelkRTSL_NandRead(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                       uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area)
{
    NandRecordTx(pHost, ZELK_FLASH_CMD_READ_PAGE, AddrHi, Addr, pMain, pSpare, MainLen, SpareLen, Area,
                 "ZelkRTSL_NandRead");
    ZELK_NAND_DEV_s *pDev = &pHost->Device;
    const ZELK_NAND_DEV_INFO_s *pInfo = pDev->pNandInfo;
    if (pInfo == 0)
        ZELK_HALT("ZelkRTSL_NandRead");

    // One-bit ECC takes the path without descriptors, where the controller command receives Area
    // itself. On the descriptor path Area acts through the BCH switch and the FlashTx record
    // instead.
    if (pInfo->EccBits == 1) {
        ZelkCSL_NandReadNormal(pDev->Ctrl, AddrHi, Addr, Area);
        ZelkRTSL_FioDmaSetupDev2Mem(&g_ZelkRTSL_FioCtrl.FlashTx);
        return;
    }
    NandBchForArea(pInfo, Area);
    ZelkCSL_NandReadDsm(pDev->Ctrl, AddrHi, Addr);
    ZelkRTSL_FioDmaSetupDev2MemDsm(&g_ZelkRTSL_FioCtrl.FlashTx);
}

// Same sequence as ZelkRTSL_NandRead with the DMA direction reversed. Only the buffer pointers are
// recorded, so the data must stay in place until the caller has seen completion.
void ZelkRTSL_NandProgram(ZELK_NAND_HOST_s *pHost, uint32_t AddrHi, uint32_t Addr, uint8_t *pMain,
                          uint8_t *pSpare, uint32_t MainLen, uint32_t SpareLen, uint32_t Area)
{
    NandRecordTx(pHost, ZELK_FLASH_CMD_PROG_PAGE, AddrHi, Addr, pMain, pSpare, MainLen, SpareLen, Area,
                 "ZelkRTSL_NandProgram");
    ZELK_NAND_DEV_s *pDev = &pHost->Device;
    const ZELK_NAND_DEV_INFO_s *pInfo = pDev->pNandInfo;
    if (pInfo == 0)
        ZELK_HALT("ZelkRTSL_NandProgram");

    if (pInfo->EccBits == 1) {
        ZelkCSL_NandProgramNormal(pDev->Ctrl, AddrHi, Addr, Area);
        ZelkRTSL_FioDmaSetupMem2Dev(&g_ZelkRTSL_FioCtrl.FlashTx);
        return;
    }
    NandBchForArea(pInfo, Area);
    ZelkCSL_NandProgramDsm(pDev->Ctrl, AddrHi, Addr);
    ZelkRTSL_FioDmaSetupMem2DevDsm(&g_ZelkRTSL_FioCtrl.FlashTx);
}

// Writes the words already held in pDev->Timing without recomputing them.
void ZelkRTSL_NandSetTiming(ZELK_NAND_DEV_s *pDev)
{
    if (pDev == 0)
        ZELK_HALT("ZelkRTSL_NandSetTiming");
    const ZELK_NAND_TIMING_CTRL_s *t = &pDev->Timing;
    ZelkCSL_NandSetTiming(t->Tim0, t->Tim1, t->Tim2, t->Tim3, t->Tim4, t->Tim5);
}

/* Nanoseconds to NAND clock cycles, rounded up, low 8 bits. */
static inline uint32_t NandCycles(uint32_t Ns, uint32_t NandClkFreq)
{
    // 12 ns at 100 MHz gives (1200 + 999) / 1000 = 2 cycles, and 0 ns stays 0. Rounding up keeps a
    // minimum time from being cut short.
    return ((Ns * NandClkFreq + 999u) / 1000u) & 0xFFu;
}

// Works from the stored core PLL frequency, so the words do not follow a later clock change until
// this runs again.
static void NandConfigTiming(ZELK_NAND_DEV_s *pDev, const ZELK_NAND_DEV_INFO_s *pNandDB)
{
    ZELK_NAND_TIMING_CTRL_s Tim;

    if (pNandDB == 0)
        ZELK_HALT("NandConfigTiming");

    /* The NAND clock is half the core PLL output, in whole MHz. */
    uint32_t NandClkFreq = ZelkClkDomainCtrl.PllOutClkFreq[ZELK_PLL_CORE] / 2u / 1000000u;
    const uint32_t f = NandClkFreq;
    const ZELK_NAND_DEV_INFO_s *d = pNandDB;

    // Four cycle counts per word, lowest byte first; the 8-bit mask in NandCycles keeps a count
    // out of its neighbour's byte.
    Tim.Tim0 = NandCycles(d->tDS, f) | NandCycles(d->tCS, f) << 8 | NandCycles(d->tALS, f) << 16 |
               NandCycles(d->tCLS, f) << 24;
    Tim.Tim1 = NandCycles(d->tDH, f) | NandCycles(d->tCH, f) << 8 | NandCycles(d->tALH, f) << 16 |
               NandCycles(d->tCLH, f) << 24;
    Tim.Tim2 = NandCycles(d->tRR, f) | NandCycles(d->tWB, f) << 8 | NandCycles(d->tWH, f) << 16 |
               NandCycles(d->tWP, f) << 24;
    Tim.Tim3 = NandCycles(d->tCEH, f) | NandCycles(d->tRB, f) << 8 | NandCycles(d->tREH, f) << 16 |
               NandCycles(d->tRP, f) << 24;
    // The top byte adds two times that are rounded up separately: 12 ns and 7 ns at 100 MHz give 2
    // + 1 = 3, where 19 ns at once would give 2. The sum can pass 8 bits, hence the second mask.
    Tim.Tim4 = NandCycles(d->tIR, f) | NandCycles(d->tWHR, f) << 8 | NandCycles(d->tCLR, f) << 16 |
               ((NandCycles(d->tRP, f) + NandCycles(d->tREH, f)) & 0xFFu) << 24;
    // tRHZ is rounded down, unlike the others: 15 ns at 100 MHz gives 1 cycle.
    Tim.Tim5 = NandCycles(d->tAR, f) | ((d->tRHZ * f / 1000u) & 0xFFu) << 8 | NandCycles(d->tWW, f) << 16;

    pDev->Timing = Tim;
    ZelkRTSL_NandSetTiming(pDev);
}

// Present must already be set, as ZelkRTSL_NandSetDevInfo does. The record is kept by pointer and
// its EccBits may be rewritten, so it has to be writable and outlive the device.
void ZelkRTSL_NandDBDevConfig(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pNandDB)
{
    if (pDev == 0 || pNandDB == 0 || pDev->Present == 0)
        ZELK_HALT("ZelkRTSL_NandDBDevConfig");

    pDev->pNandInfo = pNandDB;
    // A null name becomes an empty one. Names must be shorter than 128 characters to keep their
    // terminator.
    strncpy(pDev->Name, pNandDB->pDevName ? pNandDB->pDevName : "", sizeof(pDev->Name));

    // Bits 4-6 are clear in the default word, so OR is enough: size class 4 gives 0x03E00340.
    pDev->Ctrl = ZELK_NAND_DEFAULT_CTRL | (uint32_t)(pNandDB->ChipSize & 7u) << 4;

    ZELK_NAND_LOGIC_INFO_s *pLogic = &pDev->DevLogicInfo;
    // PageSize includes the spare area: 2112 - 64 = 2048 main bytes, which makes 4 sectors per
    // page and 256 per block of 64 pages.
    uint32_t MainSize = (uint32_t)pNandDB->PageSize - pNandDB->SpareSize;
    pLogic->SectorsPerPage = (uint16_t)(MainSize >> 9);
    pLogic->SectorSize = 512;
    pLogic->SectorsPerBlock = (uint16_t)(pLogic->SectorsPerPage * pNandDB->PagesPerBlock);
    pLogic->Cap = 0xFFFC;

    // Changed in the record itself, so that read, program and init later see the raised strength
    // too.
    if (pNandDB->EccBits >= 1 && pNandDB->EccBits <= 5)
        pNandDB->EccBits = 6;

    if (MainSize != 2048)
        ZELK_HALT("ZelkRTSL_NandDBDevConfig");

    // Strength 8 is accepted only with 128 spare bytes; 0 leaves the BCH setting untouched.
    if (pNandDB->EccBits == 8) {
        if (pNandDB->SpareSize != 128)
            ZELK_HALT("ZelkRTSL_NandDBDevConfig");
        ZelkCSL_NandEnableBch(8, 128);
    } else if (pNandDB->EccBits > 1) {
        ZelkCSL_NandEnableBch(pNandDB->EccBits, pNandDB->SpareSize);
    }

    pLogic->Intlve = 1;
    pLogic->MainSize = (uint16_t)MainSize;
    pLogic->SpareSize = pNandDB->SpareSize;
    pLogic->PageSize = pNandDB->PageSize;
    pLogic->PagesPerBlock = pNandDB->PagesPerBlock;
    pLogic->BlocksPerPlane = pNandDB->BlocksPerPlane;
    // The quotients below fall back to 0 when a record gives no plane or zone size, which avoids a
    // division by zero.
    pLogic->TotalBlocks = (uint16_t)(pNandDB->BlocksPerPlane * pNandDB->TotalPlanes);
    pLogic->TotalPlanes = pLogic->BlocksPerPlane ? (uint16_t)(pLogic->TotalBlocks / pLogic->BlocksPerPlane) : 0;
    pLogic->PlaneMap = 1;
    pLogic->TotalZones = pNandDB->BlocksPerZone ? (uint16_t)(pLogic->TotalBlocks / pNandDB->BlocksPerZone) : 0;

    NandConfigTiming(pDev, pNandDB);
}

// Present is set first because the configuration halts without it. The result is always 0, as bad
// arguments halt.
int ZelkRTSL_NandSetDevInfo(ZELK_NAND_DEV_s *pDev, ZELK_NAND_DEV_INFO_s *pNandDevInfo)
{
    if (pDev == 0)
        ZELK_HALT("ZelkRTSL_NandSetDevInfo");
    pDev->Present = 1;
    ZelkRTSL_NandDBDevConfig(pDev, pNandDevInfo);
    return 0;
}

// Needs a configured device, since the dummy-write address comes from its geometry.
int ZelkRTSL_NandInit(ZELK_NAND_HOST_s *pHost, ZELK_NAND_DEV_s *pDev)
{
    if (pHost == 0 || pDev == 0 || pDev->pNandInfo == 0)
        ZELK_HALT("ZelkRTSL_NandInit");

    pDev->Format[1] = -1;
    pDev->Format[0] = -1;

    pHost->pDWriteMain = DummyWriteMainBuffer;
    pHost->pDWriteSpare = DummyWriteSpareBuffer;
    // 0xFF is the erased state of NAND, so programming these bytes clears no bits.
    memset(DummyWriteMainBuffer, 0xFF, sizeof(DummyWriteMainBuffer));
    memset(DummyWriteSpareBuffer, 0xFF, sizeof(DummyWriteSpareBuffer));

    if (pDev->pNandInfo->EccBits == 0 || pDev->pNandInfo->EccBits == 1)
        return 0;

    // Page 16 of the last block but one. With 1024 blocks of 64 pages that is block 1022, page
    // 65424, byte address 133988352. The product is formed in 32 bits, and TotalBlocks must be at
    // least 2.
    uint32_t DummyWrBlk = (uint32_t)pDev->DevLogicInfo.TotalBlocks - 2u;
    uint32_t Addr32 = (uint32_t)pDev->DevLogicInfo.MainSize *
                      ((uint32_t)pDev->DevLogicInfo.PagesPerBlock * DummyWrBlk + 16u);
    pDev->DsmDWAddr64 = (uint64_t)Addr32;
    return 0;
}
