/* Memory regions of the system software as built, kept in the meta record. */
#ifndef ZELK_FW_LOADER_REGION_INFO_H
#define ZELK_FW_LOADER_REGION_INFO_H

#include "ZelkNonOS_NandPartTable.h"

extern const ZELK_PLOAD_PARTITION_s ZelkFwLoader_RegionInfo;

#endif
