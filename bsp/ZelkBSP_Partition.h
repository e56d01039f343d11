/*
 * Board partition sizes: how many bytes each NAND partition gets. The NAND
 * layout turns them into block ranges at start-up. The numbering is the one
 * of _ZELK_NAND_PARTITION_ID_e_ (ZelkNAND_Partition.h).
 */
#ifndef ZELK_BSP_PARTITION_H
#define ZELK_BSP_PARTITION_H

#include <stdint.h>

enum _ZELK_FW_PARTITION_ID_e_ {
    ZELK_PARTITION_BOOTSTRAP = 0,
    ZELK_PARTITION_TABLE,
    ZELK_PARTITION_BOOTLOADER,
    ZELK_PARTITION_SD_FIRMWARE_UPDATE,
    ZELK_PARTITION_SYS_SOFTWARE,
    ZELK_PARTITION_DSP_uCODE,
    ZELK_PARTITION_SYS_ROM_DATA,
    ZELK_PARTITION_LINUX_KERNEL,
    ZELK_PARTITION_LINUX_ROOT_FS,
    ZELK_PARTITION_LINUX_HIBERNATION_IMAGE,
    ZELK_PARTITION_STORAGE0,
    ZELK_PARTITION_STORAGE1,
    ZELK_PARTITION_VIDEO_REC_INDEX,
    ZELK_PARTITION_USER_SETTING,
    ZELK_PARTITION_CALIBRATION_DATA,

    ZELK_NUM_FW_PARTITION
};

#define ZELK_NUM_FW_MEDIA_PARTITION 5

extern "C" {

/* Bytes per partition, indexed by partition number. */
extern int32_t ZelkFW_PartitionSize[ZELK_NUM_FW_PARTITION];

} /* extern "C" */

#endif
