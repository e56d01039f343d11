// Host stand-ins of the link-time words and of the branch to address 0.
#include "host_fwprog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
// Without initialisers these globals start at 0, and a value stored by one test stays until
// something overwrites it.
uint32_t begin_bst_image, begin_bld_image, begin_pba_image, begin_sys_image, begin_rom_image,
    begin_dsp_image, begin_lnx_image, begin_dtb_image, begin_rfs_image;
uint32_t end_bst_image, end_bld_image, end_pba_image, end_sys_image, end_rom_image,
    end_dsp_image, end_lnx_image, end_dtb_image, end_rfs_image;
uint32_t flashwriter_result_address;
uint32_t flashwriter_command_address;
}

std::jmp_buf ZelkHost_JumpToZeroBuf;
bool ZelkHost_JumpToZeroArmed = false;
int ZelkHost_JumpToZeroCount = 0;

extern "C" __attribute__((noreturn)) void ZelkFWPROG_JumpToZero(void)
{
    ZelkHost_JumpToZeroCount++;
    if (!ZelkHost_JumpToZeroArmed) {
        std::fprintf(stderr, "branch to address 0 with no test to return to\n");
        std::abort();
    }
    // Disarming has to come before the longjmp, which never returns. Each arming thus covers one
    // jump, and a second jump without re-arming aborts instead of landing in a stale setjmp frame.
    ZelkHost_JumpToZeroArmed = false;
    // longjmp runs no destructors, so frames between the setjmp and this call must hold no objects
    // that need them.
    std::longjmp(ZelkHost_JumpToZeroBuf, 1);
}
