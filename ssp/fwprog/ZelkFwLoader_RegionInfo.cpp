/*
 * Constant table of region bases and lengths, filled by position, so the order must follow the
 * fields of ZELK_PLOAD_PARTITION_s.
 */
#include "ZelkFwLoader_RegionInfo.h"

#define Region0RoBase       0xA0001000u
#define Region0RoLength     0x004E1A20u
#define Region0RwBase       0xA0508000u
#define Region0RwLength     0x00063BF8u
// Equals the end of region 0's read-only part, 0xA0001000 + 0x004E1A20, so it must move when that
// length changes.
#define Region5RoBase       0xA04E2A20u
#define Region5RoLength     0u
#define Region5RwBase       0xA056BC00u
#define Region5RwLength     0u
#define LinkerStubBase      0xA03DCD40u
#define LinkerStubLength    0x78u
#define DspBufBase          0xA04E3000u
#define DspBufLength        0x24A78u

const ZELK_PLOAD_PARTITION_s ZelkFwLoader_RegionInfo = {
    {Region0RoBase, 0, 0, 0, 0, Region5RoBase},
    {Region0RwBase, 0, 0, 0, 0, Region5RwBase},
    {Region0RoLength, 0, 0, 0, 0, Region5RoLength},
    {Region0RwLength, 0, 0, 0, 0, Region5RwLength},
    LinkerStubBase,
    LinkerStubLength,
    DspBufBase,
    DspBufLength,
};
