/*
 * Firmware image header, image checks and partition programming.
 */
#ifndef ZELK_NONOS_FWPROG_H
#define ZELK_NONOS_FWPROG_H

#include <stddef.h>
#include <stdint.h>

#define IMG_HEADER_MAGIC 0xA324EB90u
#define IMG_HEADER_SIZE  256u

/* The 256-byte header in front of every payload image; little-endian words. */
typedef struct _ZELK_IMG_HEADER_s_ {
    uint32_t Crc32;         /* CRC-32 of the ImgLen payload bytes after the header */
    uint32_t VerNum;        /* major 31-24, minor 23-16, patch 15-0; not 0 */
    uint32_t VerDate;       /* year 31-16, month 15-8, day 7-0; not 0 */
    uint32_t ImgLen;        /* payload bytes, header excluded */
    uint32_t MemAddr;       /* load address */
    uint32_t Flag;          /* image flags */
    uint32_t Magic;         /* IMG_HEADER_MAGIC */
    uint32_t Reserved[57];
} ZELK_IMG_HEADER;

static_assert(sizeof(ZELK_IMG_HEADER) == IMG_HEADER_SIZE, "image header is 256 bytes");
static_assert(offsetof(ZELK_IMG_HEADER, Magic) == 24, "image header magic offset");

/* Flattened device tree: magic 0xD00DFEED big-endian in its first four bytes
 * (0xEDFE0DD0 read as a little-endian word), format version as a big-endian
 * word at offset 0x14. */
#define FDT_MAGIC_LE       0xEDFE0DD0u
#define FDT_VERSION_OFFSET 0x14u

/* The device-tree blob as linked (header and payload), set by main before the
 * first image is programmed. */
extern "C" uint32_t DtbImageBegin;
extern "C" uint32_t DtbImageEnd;

/*
 * Checks the image at pImage (header, then payload) and programs it into
 * partition PartID (0, 2-9). Len is the blob length as linked; a header whose
 * ImgLen does not fit in it fails as a size failure. Results:
 *   0 written and recorded; -1 bad partition number, wrong magic, block
 *   programming incomplete, or a kernel without a usable device tree
 *   (none found, or its write failed); -2 too large (BST over 2 KiB, over
 *   the partition, no block left for the device tree, ImgLen beyond the
 *   blob); -3 CRC mismatch or partition table not written; -4 version 0 or
 *   meta record not written; -5 date 0.
 */
extern "C" int ZelkFWPROG_NandPart(int PartID, uint8_t *pImage, uint32_t Len);

/* The partition table of the run: FW_PTB_NOT_READ until its first use, then
 * FW_PTB_READ, or FW_PTB_LOST when the table on the flash could not be read
 * (its entries and parameters are then not kept). */
#define FW_PTB_NOT_READ 0
#define FW_PTB_READ     1
#define FW_PTB_LOST     2
extern "C" int g_FwPtbState;
/* Non-zero when this run lost the stored table's contents. */
extern "C" int ZelkFWPROG_PartTableLost(void);

/* Erases partition PartID (0-14, or 15 for the whole device) and clears its
 * partition-table entry when no erase failed. The range is the one the meta
 * record on the flash gives, when it lies inside the device, below the bad
 * block table copies and clear of every other partition; else the layout in
 * memory. Negative on failure. */
extern "C" int ZelkFWPROG_EraseNandPart(int PartID);

/* Progress callback of the block programmer: "\rprogress: %d". Returns 0. */
extern "C" int NandOutputProgress(int Percentage, void *pArg);

#endif
