/*
 * The programmer's main sequence and the result record it leaves for the
 * host at 0x03CF0000 (the address the vector page keeps at offset 0x40).
 */
#ifndef ZELK_FWPROG_H
#define ZELK_FWPROG_H

#include <stddef.h>
#include <stdint.h>

#define FWPROG_RESULT_MAGIC 0xB0329AC3u
#define FWPROG_NUM_PART_FLAG 15

/* 68 bytes, little-endian words. Flag[n]: bits 0-23 the blob length of
 * partition n's image as linked (truncated to 24 bits), bits 24-31 the
 * magnitude of its programming result (0: success). The present images of
 * partitions 0 and 2-8 are written; Flag[1] (the partition table, length 0)
 * carries 2 when the run could not read the stored table and so lost its
 * entries and parameters; the other entries stay 0. */
typedef struct _ZELK_FWPROG_RESULT_s_ {
    uint32_t Magic;
    uint32_t BadBlockInfo;                  /* bit n: partition n's result was -6 */
    uint32_t Flag[FWPROG_NUM_PART_FLAG];
} ZELK_FWPROG_RESULT_s;

static_assert(sizeof(ZELK_FWPROG_RESULT_s) == 68, "result record is 68 bytes");

/* Link-time words: the first byte and the byte after the end of each image
 * blob in the payload section (equal words: the image is not linked in). */
extern "C" uint32_t begin_bst_image, begin_bld_image, begin_pba_image, begin_sys_image,
    begin_rom_image, begin_dsp_image, begin_lnx_image, begin_dtb_image, begin_rfs_image;
extern "C" uint32_t end_bst_image, end_bld_image, end_pba_image, end_sys_image,
    end_rom_image, end_dsp_image, end_lnx_image, end_dtb_image, end_rfs_image;

/* Vector-page words: addresses of the result area and of the command area. */
extern "C" uint32_t flashwriter_result_address;
extern "C" uint32_t flashwriter_command_address;

/* Copies of the link-time words, set by main. */
extern "C" uint32_t BstImageBegin, BstImageEnd, BldImageBegin, BldImageEnd,
    PbaImageBegin, PbaImageEnd, SysImageBegin, SysImageEnd, DspImageBegin, DspImageEnd,
    RomImageBegin, RomImageEnd, LnxImageBegin, LnxImageEnd, RfsImageBegin, RfsImageEnd;
/* DtbImageBegin and DtbImageEnd: ZelkNonOS_FwProg.h. */

struct _ZELK_IMG_HEADER_s_;

/* The header dump: seven lines. */
extern "C" void OutputHeader(const struct _ZELK_IMG_HEADER_s_ *pHeader);
/* "\r\nfailed\n" for a negative result, else "\r\nprogram ok\n\n". */
extern "C" void OutputFailure(int ErrCode);
/* "\r%-26s:\t" then "success\n" or "FAILED!\n" by bits 24-31 of Flag. */
extern "C" void OutputReport(uint32_t Flag, const char *pName);
/* ZelkFWPROG_NandPart. */
extern "C" int ZelkFWPROG_ProgPart(int PartID, uint8_t *pImage, uint32_t Len);
/* Flag entry of one partition from its blob length and programming result. */
extern "C" uint32_t ZelkFWPROG_ResultFlag(uint32_t PartLen, int Result);

/* Branch to address 0 (what runs there is the platform's). Never returns. */
extern "C" __attribute__((noreturn)) void ZelkFWPROG_JumpToZero(void);

/* The main sequence never returns. In the host build the same function has
 * another name, so that a test program can run it. */
#ifdef ZELK_HOST_BUILD
#define ZELK_FWPROG_MAIN ZelkFWPROG_HostMain
extern "C" int ZelkFWPROG_HostMain(void);
#else
#define ZELK_FWPROG_MAIN main
#endif

#endif
