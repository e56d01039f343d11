/*
 * Supplies the partition display names; their order must match the partition enum, or messages
 * name the wrong partition.
 */
#include "ZelkNAND_Partition.h"

const char *const ZelkNAND_PartitionName[ZELK_NUM_NAND_PARTITION + 1] = {
    "Bootstrap",
    "Partition Table",
    "Bootloader",
    "SD Firmware Update Code",
    "System Software",
    "DSP uCode",
    "System ROM Data",
    "Linux Kernel",
    "Linux Root FS",
    "Linux Hibernation Image",
    "Storage1",
    "Storage2",
    "Index for Video Recording",
    "User Settings",
    "Calibration Data",
    "ALL",
};
