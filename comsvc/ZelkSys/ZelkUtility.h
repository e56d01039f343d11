/* The utility services of the common-services layer (CRC-32): ZelkSys.h. */
#ifndef ZELK_UTILITY_H
#define ZELK_UTILITY_H
#include "ZelkSys.h"
#endif
