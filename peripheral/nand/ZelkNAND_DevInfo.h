/* Database record of the NAND chip fitted on the board. */
#ifndef ZELK_NAND_DEVINFO_H
#define ZELK_NAND_DEVINFO_H

#include "ZelkRTSL_Nand.h"

/* Not const: configuration raises an EccBits of 1 to 5 to 6 in the record. */
extern ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo;

#endif
