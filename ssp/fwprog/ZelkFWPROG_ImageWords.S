/*
 * The eighteen link-time words main reads: the first byte and the byte after
 * the end of each image blob in the payload section. An image that is not
 * linked in has equal begin and end words.
 */
        .syntax unified
        .section .rodata.ZelkFWPROG_ImageWords, "a", %progbits
        .balign 4

        .macro  IMAGE_WORD name, sym
        .global \name
        .type   \name, %object
\name:  .word   \sym
        .size   \name, 4
        .endm

        IMAGE_WORD begin_bst_image, __BEGIN_BST_IMAGE__
        IMAGE_WORD begin_bld_image, __BEGIN_BLD_IMAGE__
        IMAGE_WORD begin_pba_image, __BEGIN_PBA_IMAGE__
        IMAGE_WORD begin_sys_image, __BEGIN_SYS_IMAGE__
        IMAGE_WORD begin_rom_image, __BEGIN_ROM_IMAGE__
        IMAGE_WORD begin_dsp_image, __BEGIN_DSP_IMAGE__
        IMAGE_WORD begin_lnx_image, __BEGIN_LNX_IMAGE__
        IMAGE_WORD begin_dtb_image, __BEGIN_DTB_IMAGE__
        IMAGE_WORD begin_rfs_image, __BEGIN_RFS_IMAGE__
        IMAGE_WORD end_bst_image,   __END_BST_IMAGE__
        IMAGE_WORD end_bld_image,   __END_BLD_IMAGE__
        IMAGE_WORD end_pba_image,   __END_PBA_IMAGE__
        IMAGE_WORD end_sys_image,   __END_SYS_IMAGE__
        IMAGE_WORD end_rom_image,   __END_ROM_IMAGE__
        IMAGE_WORD end_dsp_image,   __END_DSP_IMAGE__
        IMAGE_WORD end_lnx_image,   __END_LNX_IMAGE__
        IMAGE_WORD end_dtb_image,   __END_DTB_IMAGE__
        IMAGE_WORD end_rfs_image,   __END_RFS_IMAGE__
