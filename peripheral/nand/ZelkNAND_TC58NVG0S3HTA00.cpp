/* Database record of the fitted chip: 1 Gbit, 2048 + 128-byte pages, 64 pages per block. */
#include "ZelkNAND_DevInfo.h"

ZELK_NAND_DEV_INFO_s ZelkNAND_DevInfo = {
    "Chipsip TC58NVG0S3HTA00_128MB_PG2K",
    ZELK_NAND_SIZE_1G_BITS,
    2176,   /* PageSize, with the spare area */
    128,    /* SpareSize */
    64,     /* PagesPerBlock */
    1024,   /* BlocksPerPlane */
    1024,   /* BlocksPerZone */
    1,      /* TotalZones */
    1,      /* TotalPlanes */
    2,      /* ColumnCycles */
    2,      /* PageCycles */
    5,      /* IdCycles */
    8,      /* EccBits */
    1,      /* PlaneAddrMask */
    /* tCLS tALS tCS tDS tCLH tALH tCH tDH tWP tWH tWB tRR */
    12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20,
    /* tRP tREH tRB tCEH tREA tCLR tWHR tIR tWW tRHZ tAR */
    12, 10, 100, 40, 20, 10, 60, 0, 100, 60, 10,
};
