/*
 * Weak stand-ins, so that the programmer links while the units below it are
 * not all in this tree: the flash I/O reset (while its header is missing) and
 * the NAND driver, bad block table, layout records and partition records
 * (declared by their own headers). Set-up calls do nothing; NAND operations
 * report failure; the layout is empty. The real units replace them.
 */
#include "pending_fw-core.h"

#include "ZelkNonOS_Nand.h"

#include <string.h>

#define FWCORE_WEAK __attribute__((weak))

#ifdef ZELK_PENDING_FWCORE_FIO
FWCORE_WEAK void ZelkRTSL_FioResetAll(void) {}
FWCORE_WEAK void ZelkRTSL_FioExitRandomMode(void) {}
#endif

FWCORE_WEAK ZELK_NAND_FW_PART_s ZelkNAND_FwPartInfo;
FWCORE_WEAK ZELK_NAND_NFTL_PART_s ZelkNAND_NftlPartInfo;

FWCORE_WEAK int ZelkNonOS_NandInit(ZELK_NAND_DEV_INFO_s *) { return -1; }
FWCORE_WEAK int ZelkNonOS_NandProgBlock(const uint8_t *, uint32_t, uint32_t, uint32_t,
                                        ZELK_NAND_PROG_PROGRESS_f, void *) { return -1; }
FWCORE_WEAK int ZelkNonOS_NandErase(uint32_t) { return -1; }
FWCORE_WEAK void ZelkNonOS_NandOutputBadBlock(uint32_t, int) {}
FWCORE_WEAK void ZelkNonOS_NandGetDevParam(ZELK_NAND_PART_TABLE_s *) {}
FWCORE_WEAK int ZelkNonOS_NandBbtIsBadBlock(uint32_t) { return 0; }
FWCORE_WEAK int ZelkNonOS_NandGetPartTable(ZELK_NAND_PART_TABLE_s *pTable)
{
    memset(pTable, 0xFF, sizeof(*pTable));
    return -2;
}
FWCORE_WEAK int ZelkNonOS_NandSetPartTable(ZELK_NAND_PART_TABLE_s *) { return -3; }
FWCORE_WEAK int ZelkNonOS_NandGetMeta(ZELK_NAND_PART_META_s *pMeta)
{
    memset(pMeta, 0xFF, sizeof(*pMeta));
    return -5;
}
