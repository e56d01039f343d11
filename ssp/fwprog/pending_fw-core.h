/*
 * Declarations of routines that another unit of this program provides (the
 * flash I/O controller reset), used while its header is not in this tree;
 * pending_fw-core.cpp gives weak stand-ins for them meanwhile.
 */
#ifndef PENDING_FW_CORE_H
#define PENDING_FW_CORE_H

#include <stdint.h>

#if __has_include("ZelkRTSL_Fio.h")
#include "ZelkRTSL_Fio.h"
#else
#define ZELK_PENDING_FWCORE_FIO 1
void ZelkRTSL_FioResetAll(void);
void ZelkRTSL_FioExitRandomMode(void);
#endif

#endif
