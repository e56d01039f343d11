/*
 * NAND controller register layer: one short sequence of register accesses per
 * command. Every change of a register is a read-modify-write of the whole word
 * unless the word is written outright.
 */
#include "ZelkCSL_Nand.h"

#include "ZelkCSL_Dma.h"
#include "ZelkCSL_Fio.h"

ZELK_NAND_REG_s *const pZelkNAND_Reg = (ZELK_NAND_REG_s *)ZELK_NAND_REG_BASE_ADDR;

// Only the low two bits of AddrHi count, so a larger value cannot spill into the reserved bits
// above: 1 gives 0x10000000, and so does 5.
static inline uint32_t NandAddrHiBits(uint32_t AddrHi)
{
    return (AddrHi & 3u) << ZELK_NAND_CTRL_ADDR_HI_SHIFT;
}

// Starts from the caller's default word, not from the Ctrl register, so bits left by an earlier
// command do not carry over. The address field is cleared before the OR, which would otherwise mix
// two addresses.
static inline uint32_t NandWordWithAddrHi(uint32_t DefaultNandCtrl, uint32_t AddrHi)
{
    return (DefaultNandCtrl & ~ZELK_NAND_CTRL_ADDR_HI_MASK) | NandAddrHiBits(AddrHi);
}

// The flag is dropped by writing 0 to its bit. Doing this ahead of a new operation keeps
// ZelkCSL_NandWaitInt from returning on an old completion.
static void NandClearCmdDone(void)
{
    uint32_t v = ZelkCSL_RegRead32(&pZelkNAND_Reg->Interrupt);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Interrupt, v & ~ZELK_NAND_INT_CMD_DONE);
}

// Keeps the address held in bits 31:4. Code is not masked, so it must fit in four bits.
static void NandSetCommand(uint32_t Code)
{
    uint32_t v = ZelkCSL_RegRead32(&pZelkNAND_Reg->Command);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Command, (v & ~ZELK_NAND_CMD_MASK) | Code);
}

// EccBits 0 and 1 give a zero DSM word and write FioCtrl back as read; 6 selects the 6-bit setup,
// and any other value takes the 8-bit branch.
void ZelkCSL_NandEnableBch(uint32_t EccBits, uint32_t SpareSize)
{
    uint32_t Fio = ZelkCSL_RegRead32(&pZelkFIO_Reg->FioCtrl);
    uint32_t Dsm;

    if (EccBits == 0 || EccBits == 1) {
        Dsm = 0;
    } else if (EccBits == 6) {
        Dsm = 0x80000094u;
        Fio |= ZELK_FIO_CTRL_ECC_ENABLE | ZELK_FIO_CTRL_SPARE_READ_EN | ZELK_FIO_CTRL_BCH_ENABLE;
        // An earlier 8-bit setup may have left this bit set, and the OR above would keep it.
        Fio &= ~ZELK_FIO_CTRL_BCH_8BITS;
    } else {
        Dsm = 0x80000095u;
        Fio |= ZELK_FIO_CTRL_ECC_ENABLE | ZELK_FIO_CTRL_SPARE_READ_EN | ZELK_FIO_CTRL_BCH_8BITS |
               ZELK_FIO_CTRL_BCH_ENABLE;
    }

    if (SpareSize == 128) {
        // The low digit becomes 5: 0x80000094 turns into 0x80000095, the 8-bit word stays the
        // same, and a zero word becomes 5.
        Dsm = (Dsm & ~0xFu) | 5u;
        uint32_t Ext = ZelkCSL_RegRead32(&pZelkNAND_Reg->ExtCtrl);
        ZelkCSL_RegWrite32(&pZelkNAND_Reg->ExtCtrl, Ext | ZELK_NAND_EXT_SPARE_DOUBLE);
    }

    // The flash I/O controller and the flash DMA get the same DSM word; keep the two writes in
    // step.
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->DsmCtrl, Dsm);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->FioCtrl, Fio);
    ZelkCSL_RegWrite32(&_pZelkFDMA_Reg->DsmCtrl, Dsm);
}

// Spare reading is turned on here, not off, and both DsmCtrl registers keep their values.
void ZelkCSL_NandDisableBch(void)
{
    uint32_t Fio = ZelkCSL_RegRead32(&pZelkFIO_Reg->FioCtrl);
    Fio |= ZELK_FIO_CTRL_SPARE_READ_EN;
    Fio &= ~(ZELK_FIO_CTRL_ECC_ENABLE | ZELK_FIO_CTRL_STOP_ON_ERROR | ZELK_FIO_CTRL_BCH_8BITS |
             ZELK_FIO_CTRL_BCH_ENABLE);
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->FioCtrl, Fio);
}

// Spins with no time limit, so call it only once an operation that sets the flag has been started.
// The flag is consumed before returning, ready for the next wait.
void ZelkCSL_NandWaitInt(void)
{
    while ((ZelkCSL_RegRead32(&pZelkNAND_Reg->Interrupt) & ZELK_NAND_INT_CMD_DONE) == 0) {
    }
    NandClearCmdDone();
}

void ZelkCSL_NandReset(void)
{
    NandClearCmdDone();
    NandSetCommand(ZELK_NAND_CMD_RESET);
}

void ZelkCSL_NandReadID4Cmd(void)
{
    uint32_t Ctrl = ZelkCSL_RegRead32(&pZelkNAND_Reg->Ctrl);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl, Ctrl | ZELK_NAND_CTRL_READ_ID_FOUR);
    NandSetCommand(ZELK_NAND_CMD_READ_ID);
}

// The ID length is chosen by two bits in different registers, and both must be in place before the
// command code is written, since that write starts the command.
void ZelkCSL_NandReadID5Cmd(void)
{
    uint32_t Ext = ZelkCSL_RegRead32(&pZelkNAND_Reg->ExtCtrl);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->ExtCtrl, Ext | ZELK_NAND_EXT_READ_ID_FIVE);
    uint32_t Ctrl = ZelkCSL_RegRead32(&pZelkNAND_Reg->Ctrl);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl, Ctrl & ~ZELK_NAND_CTRL_READ_ID_FOUR);
    NandSetCommand(ZELK_NAND_CMD_READ_ID);
}

// Does not wait: the read ID command must have finished before this call. The fifth ID byte is in
// a separate register, ID5.
uint32_t ZelkCSL_NandReadID4Result(void)
{
    return ZelkCSL_RegRead32(&pZelkNAND_Reg->ID);
}

uint32_t ZelkCSL_NandReadStatusResult(void)
{
    // Masked because the address bits sharing this register may be nonzero even when the code
    // field has returned to 0.
    while ((ZelkCSL_RegRead32(&pZelkNAND_Reg->Command) & ZELK_NAND_CMD_MASK) != 0) {
    }
    return ZelkCSL_RegRead32(&pZelkNAND_Reg->Status);
}

// Address, controller word and done flag are all settled before the Command write at the end,
// which starts the erase. The caller then waits for completion.
void ZelkCSL_NandErase(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr)
{
    // Repeats the write until the register reads back the same value, so the erase cannot start
    // with a stale address. The Ctrl loop below does the same for the controller word.
    do {
        ZelkCSL_RegWrite32(&pZelkFIO_Reg->DmaAddr, Addr);
    } while (ZelkCSL_RegRead32(&pZelkFIO_Reg->DmaAddr) != Addr);

    uint32_t W = NandWordWithAddrHi(DefaultNandCtrl, AddrHi);
    W |= ZELK_NAND_CTRL_WR_STATUS_UPDATE;
    // Write protection is lifted for erase and program only; the read functions pass on the
    // default word's setting.
    W &= ~ZELK_NAND_CTRL_WRITE_PROTECT;

    do {
        NandClearCmdDone();
    } while ((ZelkCSL_RegRead32(&pZelkNAND_Reg->Interrupt) & ZELK_NAND_INT_CMD_DONE) != 0);

    do {
        ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl, W);
    } while (ZelkCSL_RegRead32(&pZelkNAND_Reg->Ctrl) != W);

    // The low four address bits give way to the command code: Addr 0x00040000 is written as
    // 0x00040009.
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Command, (Addr & ~ZELK_NAND_CMD_MASK) | ZELK_NAND_CMD_ERASE);
}

/* Normal-mode words: W from the default word, F from the current FioCtrl. */
static void NandWriteNormal(uint32_t W, uint32_t F)
{
    // The flag is cleared before the setup, so a later wait sees only the transfer that the caller
    // starts next.
    NandClearCmdDone();
    ZelkCSL_RegWrite32(&pZelkFIO_Reg->FioCtrl, F);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl, W);
}

// Area picks the spare and ECC check bits in both registers. Nothing is transferred yet, and Addr
// is unused here, so the caller has to supply the address when it starts the DMA.
void ZelkCSL_NandReadNormal(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr, uint32_t Area)
{
    uint32_t W = NandWordWithAddrHi(DefaultNandCtrl, AddrHi);
    uint32_t F = ZelkCSL_RegRead32(&pZelkFIO_Reg->FioCtrl);
    (void)Addr;

    // The default word may already hold check bits, so the field is emptied before an area ORs in
    // its own value: area 2 gives 0x80000, area 3 gives 0x40000.
    W &= ~ZELK_NAND_CTRL_ECC_CHECK_MASK;
    switch (Area) {
    case 1:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_SPARE_ADDR;
        F |= ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    case 2:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | (2u << ZELK_NAND_CTRL_ECC_CHECK_SHIFT);
        // Areas 2 and 3 both check ECC; they differ in this bit and in the check value.
        W &= ~ZELK_NAND_CTRL_SPARE_ADDR;
        F |= ZELK_FIO_CTRL_ECC_ENABLE | ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    case 3:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_SPARE_ADDR |
             (1u << ZELK_NAND_CTRL_ECC_CHECK_SHIFT);
        F |= ZELK_FIO_CTRL_ECC_ENABLE | ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    default:
        W &= ~ZELK_NAND_CTRL_SPARE_ADDR;
        break;
    }
    NandWriteNormal(W, F);
}

void ZelkCSL_NandProgramNormal(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr, uint32_t Area)
{
    uint32_t W = NandWordWithAddrHi(DefaultNandCtrl, AddrHi) & ~ZELK_NAND_CTRL_WRITE_PROTECT;
    uint32_t F = ZelkCSL_RegRead32(&pZelkFIO_Reg->FioCtrl);
    (void)Addr;

    // Same scheme as the read, but in the generate field: area 2 gives 0x20000, area 3 gives
    // 0x10000.
    W &= ~ZELK_NAND_CTRL_ECC_GEN_MASK;
    switch (Area) {
    case 1:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_SPARE_ADDR | ZELK_NAND_CTRL_WR_STATUS_UPDATE;
        F |= ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    case 2:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_WR_STATUS_UPDATE |
             (2u << ZELK_NAND_CTRL_ECC_GEN_SHIFT);
        F |= ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    case 3:
        W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_SPARE_ADDR | ZELK_NAND_CTRL_WR_STATUS_UPDATE |
             (1u << ZELK_NAND_CTRL_ECC_GEN_SHIFT);
        F |= ZELK_FIO_CTRL_SPARE_READ_EN;
        break;
    default:
        break;
    }
    NandWriteNormal(W, F);
}

// Leaves FioCtrl alone, so the ECC setup made by ZelkCSL_NandEnableBch stays in force.
void ZelkCSL_NandReadDsm(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr)
{
    (void)Addr;
    NandClearCmdDone();
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl,
                       NandWordWithAddrHi(DefaultNandCtrl, AddrHi) | ZELK_NAND_CTRL_SPARE_ENABLE);
}

void ZelkCSL_NandProgramDsm(uint32_t DefaultNandCtrl, uint32_t AddrHi, uint32_t Addr)
{
    (void)Addr;
    NandClearCmdDone();
    uint32_t W = NandWordWithAddrHi(DefaultNandCtrl, AddrHi);
    W |= ZELK_NAND_CTRL_SPARE_ENABLE | ZELK_NAND_CTRL_WR_STATUS_UPDATE;
    W &= ~ZELK_NAND_CTRL_WRITE_PROTECT;
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Ctrl, W);
}

// Takes six ready-packed register words and writes them unchecked; the field layouts are in the
// timing unions of the header.
void ZelkCSL_NandSetTiming(uint32_t Timing0, uint32_t Timing1, uint32_t Timing2, uint32_t Timing3,
                           uint32_t Timing4, uint32_t Timing5)
{
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing0, Timing0);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing1, Timing1);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing2, Timing2);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing3, Timing3);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing4, Timing4);
    ZelkCSL_RegWrite32(&pZelkNAND_Reg->Timing5, Timing5);
}
