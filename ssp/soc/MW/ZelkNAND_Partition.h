/*
 * NAND partition numbers and their display names.
 *
 * Partitions 0-9 are the firmware partitions, laid out from block 0 upward;
 * 10-14 are the media partitions, placed from the top of the device downward.
 * ZELK_NUM_NAND_PARTITION (15, "ALL") stands for the whole device where a
 * partition number selects what to erase.
 */
#ifndef ZELK_NAND_PARTITION_H
#define ZELK_NAND_PARTITION_H

enum _ZELK_NAND_PARTITION_ID_e_ {
    ZELK_NAND_PARTITION_BOOTSTRAP = 0,
    ZELK_NAND_PARTITION_TABLE,
    ZELK_NAND_PARTITION_BOOTLOADER,
    ZELK_NAND_PARTITION_SD_FIRMWARE_UPDATE,
    ZELK_NAND_PARTITION_SYS_SOFTWARE,
    ZELK_NAND_PARTITION_DSP_uCODE,
    ZELK_NAND_PARTITION_SYS_ROM_DATA,
    ZELK_NAND_PARTITION_LINUX_KERNEL,
    ZELK_NAND_PARTITION_LINUX_ROOT_FS,
    ZELK_NAND_PARTITION_LINUX_HIBERNATION_IMAGE,
    ZELK_NAND_PARTITION_STORAGE0,           /* "Storage1" */
    ZELK_NAND_PARTITION_STORAGE1,           /* "Storage2" */
    ZELK_NAND_PARTITION_VIDEO_REC_INDEX,
    ZELK_NAND_PARTITION_USER_SETTING,
    ZELK_NAND_PARTITION_CALIBRATION_DATA,

    ZELK_NUM_NAND_PARTITION                 /* 15: "ALL", the whole device */
};

/* Firmware partitions 0-9 come first; the media partitions follow. */
#define ZELK_NUM_NAND_FW_PARTITION      10
#define ZELK_NUM_NAND_MEDIA_PARTITION   5

/* Media index of a media partition (partition number - 10). */
enum _ZELK_MEDIA_PARTITION_LAYOUT_e_ {
    MP_Storage0 = 0,
    MP_Storage1,
    MP_IndexForVideoRecording,
    MP_UserSetting,
    MP_CalibrationData,

    MP_MAX = 5,
    MP_RESERVED5 = 5,
    MP_MAX_WITH_RSV = 6
};

/* Display names, indexed by partition number; entry 15 is "ALL". */
extern const char *const ZelkNAND_PartitionName[ZELK_NUM_NAND_PARTITION + 1];

#endif
