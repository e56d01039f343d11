#include "ZelkBSP_Partition.h"

/* Not const: a board bring-up may adjust it before the layout is computed. */
int32_t ZelkFW_PartitionSize[ZELK_NUM_FW_PARTITION] = {
    2048,                   /* Bootstrap */
    256 * 1024,             /* Partition Table */
    256 * 1024,             /* Bootloader */
    2 * 1024 * 1024,        /* SD Firmware Update Code */
    6 * 1024 * 1024,        /* System Software */
    5 * 1024 * 1024,        /* DSP uCode */
    10 * 1024 * 1024,       /* System ROM Data */
    6 * 1024 * 1024,        /* Linux Kernel */
    50 * 1024 * 1024,       /* Linux Root FS */
    18 * 1024 * 1024,       /* Linux Hibernation Image */
    0,                      /* Storage1: takes what is left */
    0,                      /* Storage2 */
    12 * 1024 * 1024,       /* Index for Video Recording */
    256 * 1024,             /* User Settings */
    1024 * 1024,            /* Calibration Data */
};
