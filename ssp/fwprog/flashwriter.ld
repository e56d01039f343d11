/*
 * Memory map of flashwriter. The boot ROM's USB download mode loads the file
 * at 0x00100000 and enters it at its first byte. The file supplies every byte
 * from 0x00100000 up to 0x03C48000 (code, data and the nine linked images);
 * everything above is memory the loader does not fill:
 *
 *   0x00100000  .text         vector page, code, constant data
 *               .data         initialised data
 *               .fwdata       the image blobs BST BLD PBA SYS DSP ROM LNX DTB RFS,
 *                             each on a 2 KiB boundary, padded up to 0x03C48000
 *   0x03C48000  .bss.noinit   512 KiB flash DMA bounce buffer (g_FioBuf), not cleared
 *   0x03CC8000  .bss          cleared by the start-up code
 *   0x03CD66C0  .stack        the six mode stacks, up to 0x03CE6AC0 (not cleared)
 *   0x03CE6AC0  .flashwriter  host areas: result area 0x03CF0000, command area
 *                             0x03D00000 (64 KiB each, up to 0x03D10000); the
 *                             small C library heap lies below the result area
 *
 * The host reads the result and command area addresses from the words at
 * image offsets 0x40 and 0x50 of the vector page.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(__ZelkProgramStart)

__BEGIN_FIRMWARE_IMAGE__ = 0x00100000;
__END_FIRMWARE_IMAGE__   = 0x03C48000;

SECTIONS
{
    .text 0x00100000 :
    {
        KEEP(*(.vectors))
        *(.text.startup .text.startup.*)
        *(.text .text.* .gnu.linkonce.t.*)
        KEEP(*(.rodata.ZelkFWPROG_ImageWords))
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
        KEEP(*(.init))
        KEEP(*(.fini))
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        __fini_array_start = .;
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
    }

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    }

    .data : ALIGN(8)
    {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end = .;
    }

    /* The nine image blobs. An image that is not linked in has equal begin
     * and end symbols. */
    __fwdata_start = .;
    .fwdata __fwdata_start :
    {
        . = ALIGN(2048); __BEGIN_BST_IMAGE__ = .; KEEP(*(.fwdata.bst)) __END_BST_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_BLD_IMAGE__ = .; KEEP(*(.fwdata.bld)) __END_BLD_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_PBA_IMAGE__ = .; KEEP(*(.fwdata.pba)) __END_PBA_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_SYS_IMAGE__ = .; KEEP(*(.fwdata.sys)) __END_SYS_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_DSP_IMAGE__ = .; KEEP(*(.fwdata.dsp)) __END_DSP_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_ROM_IMAGE__ = .; KEEP(*(.fwdata.rom)) __END_ROM_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_LNX_IMAGE__ = .; KEEP(*(.fwdata.lnx)) __END_LNX_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_DTB_IMAGE__ = .; KEEP(*(.fwdata.dtb)) __END_DTB_IMAGE__ = .;
        . = ALIGN(2048); __BEGIN_RFS_IMAGE__ = .; KEEP(*(.fwdata.rfs)) __END_RFS_IMAGE__ = .;
        __fwdata_used_end = .;
        ASSERT(__fwdata_used_end < 0x03C48000, "the linked images do not fit below 0x03C48000");
        /* Pad: the file supplies every byte up to the bounce buffer. (Inside a
         * section the location counter is an offset from its start.) */
        . = MAX(., 0x03C48000 - 1 - __fwdata_start);
        BYTE(0)
    }

    .bss.noinit 0x03C48000 (NOLOAD) :
    {
        __noinit_start = .;
        *(.bss.noinit .bss.noinit.*)
        __noinit_used_end = .;
        . = __noinit_start + 0x80000;
        __noinit_end = .;
    }

    .bss 0x03CC8000 (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        /* The start-up code's first 40-byte store comes before its first test. */
        . = MAX(., __bss_start + 40);
        __bss_end = .;
    }

    .stack 0x03CD66C0 (NOLOAD) :
    {
        __svc_stack_start = .;  . += 0x8000;  __svc_stack_end = .;
        __irq_stack_start = .;  . += 0x100;   __irq_stack_end = .;
        __fiq_stack_start = .;  . += 0x100;   __fiq_stack_end = .;
        __und_stack_start = .;  . += 0x100;   __und_stack_end = .;
        __abt_stack_start = .;  . += 0x100;   __abt_stack_end = .;
        __sys_stack_start = .;  . += 0x8000;  __sys_stack_end = .;
    }
    end = __sys_stack_end;
    _end = end;

    .flashwriter 0x03CE6AC0 (NOLOAD) :
    {
        /* A small heap for the C library, in the spare room below the result area. */
        __heap_start = .;
        . += 0x2000;
        __heap_end = .;
        . = 0x03CF0000 - 0x03CE6AC0;
        __flashwriter_result = .;
        KEEP(*(.flashwriter.result))
        . = 0x03D00000 - 0x03CE6AC0;
        __flashwriter_command = .;
        KEEP(*(.flashwriter.command))
        . = 0x03D10000 - 0x03CE6AC0;
        __flashwriter_end = .;
    }

    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.ARM.attributes.discard) }

    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug          0 : { *(.debug) }
    .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev   0 : { *(.debug_abbrev) }
    .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame    0 : { *(.debug_frame) }
    .debug_str      0 : { *(.debug_str) }
    .debug_loc      0 : { *(.debug_loc) }
    .debug_aranges  0 : { *(.debug_aranges) }
    .debug_ranges   0 : { *(.debug_ranges) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
}

/* Every fixed place of the map. */
ASSERT(ADDR(.text) == 0x00100000, "the image must start at 0x00100000")
ASSERT(_ZelkResetHandler == 0x00100060, "the reset handler must sit at image offset 0x60")
ASSERT(flashwriter_result_address == 0x00100040, "the result area word must sit at image offset 0x40")
ASSERT(flashwriter_command_address == 0x00100050, "the command area word must sit at image offset 0x50")
ASSERT(ADDR(.bss.noinit) == 0x03C48000, "the bounce buffer must start at 0x03C48000")
ASSERT(__noinit_used_end <= __noinit_end, ".bss.noinit holds more than 512 KiB")
ASSERT(__noinit_end == 0x03CC8000, ".bss.noinit must end at 0x03CC8000")
ASSERT(__END_FIRMWARE_IMAGE__ == ADDR(.bss.noinit), "the file must supply the bytes up to 0x03C48000")
ASSERT(ADDR(.fwdata) + SIZEOF(.fwdata) == 0x03C48000, "the payload must be padded up to 0x03C48000")
ASSERT(__bss_start == 0x03CC8000, "the BSS must start at 0x03CC8000")
ASSERT(__bss_end <= __svc_stack_start, "the BSS runs into the stacks")
ASSERT(__bss_end - __bss_start >= 40, "the start-up code clears the BSS in 40-byte blocks: it must be at least 40 bytes")
ASSERT(__svc_stack_start == 0x03CD66C0, "stack block must start at 0x03CD66C0")
ASSERT(__svc_stack_end == 0x03CDE6C0, "supervisor stack must end at 0x03CDE6C0")
ASSERT(__irq_stack_end == 0x03CDE7C0, "IRQ stack must end at 0x03CDE7C0")
ASSERT(__fiq_stack_end == 0x03CDE8C0, "FIQ stack must end at 0x03CDE8C0")
ASSERT(__und_stack_end == 0x03CDE9C0, "undefined stack must end at 0x03CDE9C0")
ASSERT(__abt_stack_end == 0x03CDEAC0, "abort stack must end at 0x03CDEAC0")
ASSERT(__sys_stack_end == 0x03CE6AC0, "system stack must end at 0x03CE6AC0")
ASSERT(ADDR(.flashwriter) == 0x03CE6AC0, "the host areas must start at 0x03CE6AC0")
ASSERT(__heap_end <= __flashwriter_result, "the heap runs into the result area")
ASSERT(__flashwriter_result == 0x03CF0000, "the result area must sit at 0x03CF0000")
ASSERT(__flashwriter_command == 0x03D00000, "the command area must sit at 0x03D00000")
ASSERT(__flashwriter_end == 0x03D10000, "the host areas must end at 0x03D10000")
ASSERT(__BEGIN_BST_IMAGE__ % 2048 == 0 && __BEGIN_BLD_IMAGE__ % 2048 == 0 &&
       __BEGIN_PBA_IMAGE__ % 2048 == 0 && __BEGIN_SYS_IMAGE__ % 2048 == 0 &&
       __BEGIN_DSP_IMAGE__ % 2048 == 0 && __BEGIN_ROM_IMAGE__ % 2048 == 0 &&
       __BEGIN_LNX_IMAGE__ % 2048 == 0 && __BEGIN_DTB_IMAGE__ % 2048 == 0 &&
       __BEGIN_RFS_IMAGE__ % 2048 == 0, "every image must start on a 2 KiB boundary")
/* The start-up code runs no constructors: nothing may need one. */
ASSERT(__init_array_end == __init_array_start && __preinit_array_end == __preinit_array_start,
       "a static constructor is linked in, but the start-up code runs none")
