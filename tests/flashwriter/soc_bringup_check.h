// The SoC bring-up order of the programmer's main sequence, checked from the
// register access log of a run (the host build's bus log, or fwrun's
// --access-log). Shares no code with the firmware: PLL settings are replayed
// from the register writes and their write-enable edges.
//
// The order: the data cache invalidation starts with a read of the L2
// controller's Control register (the first access of the run; the L1 part is
// coprocessor work, not bus traffic); the PLL modes are set and the core,
// IDSP and Cortex PLLs are programmed for 432 (core clock 216), 264 and 504
// MHz; the board pin table is applied; the I2S block hands the DMA over; the
// flash I/O controller is reset and leaves random-read mode; the UART is set
// up before its first byte; the NAND controller is not touched before the
// banner is out.
#ifndef TESTS_FLASHWRITER_SOC_BRINGUP_CHECK_H
#define TESTS_FLASHWRITER_SOC_BRINGUP_CHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bringup {

struct Access {
    bool write;
    uint32_t addr;
    uint32_t value;
    bool mapped;
};

// Parses fwrun's access log ("R|W 0xADDR 0xVALUE block" per line; block "-"
// where no model maps the address).
inline std::vector<Access> parse_log(const std::string &text)
{
    std::vector<Access> out;
    std::istringstream in(text);
    std::string rw, addr, value, block;
    while (in >> rw >> addr >> value >> block)
        out.push_back(Access{rw == "W", uint32_t(std::stoul(addr, nullptr, 16)),
                             uint32_t(std::stoul(value, nullptr, 16)), block != "-"});
    return out;
}

constexpr uint32_t kRct = 0xEC170000u, kMux = 0xE8016000u, kI2sMode = 0xE001A050u;
constexpr uint32_t kSoftReset = 0xEC170074u, kUartDiv = 0xEC170038u, kFioCtrl = 0xE0001000u;
constexpr uint32_t kUart = 0xE8005000u, kL2Control = 0xF0002100u;
constexpr uint32_t kGpio[4] = {0xE8009000u, 0xE800A000u, 0xE800E000u, 0xE8010000u};

// Control and postscaler offsets of the ten PLLs (0: none).
struct Pll { const char *name; uint32_t ctrl, post; };
constexpr Pll kPlls[10] = {
    {"VOUT_LCD", 0x0C0, 0x0CC}, {"SD", 0x4AC, 0},   {"SENSOR", 0x024, 0x030}, {"IDSP", 0x0E4, 0x1F4},
    {"DDRIO", 0x0DC, 0},        {"CORE", 0x000, 0}, {"AUDIO", 0x054, 0x05C},  {"HDMI", 0x164, 0},
    {"CORTEX", 0x264, 0},       {"ENET", 0x520, 0x534},
};
enum { kCore = 5, kIdsp = 3, kCortex = 8 };

// Board pin table: Function[0..2], Direction, Mask, State per group.
constexpr uint32_t kBoard[4][6] = {
    {0x7800001Fu, 0x00878000u, 0x05000000u, 0x823843E0u, 0xFFFFFFFFu, 0x820843E0u},
    {0x003FFFFFu, 0xFF800000u, 0, 0, 0xFFFFFFFFu, 0},
    {0xFE000000u, 0x01FFFFFFu, 0, 0, 0xFFFFFFFFu, 0},
    {0x0003FFFFu, 0, 0, 0, 0xFFFFFFFFu, 0},
};

inline std::string hex(uint32_t v)
{
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
}

// First index at or after `from` of a write to addr (with value, when given).
inline size_t find_write(const std::vector<Access> &log, size_t from, uint32_t addr)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].write && log[i].addr == addr) return i;
    return log.size();
}
inline size_t find_write(const std::vector<Access> &log, size_t from, uint32_t addr, uint32_t value)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].write && log[i].addr == addr && log[i].value == value) return i;
    return log.size();
}

struct Milestones {
    size_t clocks_done = 0, pins_done = 0, i2s_done = 0, fio_done = 0, first_byte = 0;
    size_t banner_done = 0;
};

// What the PLLs took: replays write-enable edges of the control and
// postscaler registers. Returns the output frequency of each PLL and the
// index of each PLL's first and last write-enable edge.
struct PllReplay {
    double hz[10] = {};
    size_t first_edge[10], last_edge[10];
    unsigned edges[10] = {};
};
inline PllReplay replay_plls(const std::vector<Access> &log)
{
    PllReplay r;
    uint32_t ctrl[10] = {}, taken[10] = {}, post[10] = {}, post_taken[10] = {};
    for (int p = 0; p < 10; p++) r.first_edge[p] = r.last_edge[p] = log.size();
    for (size_t i = 0; i < log.size(); i++) {
        const Access &a = log[i];
        if (!a.write || a.addr < kRct || a.addr >= kRct + 0x1000) continue;
        uint32_t off = a.addr - kRct;
        for (int p = 0; p < 10; p++) {
            if (off == kPlls[p].ctrl) {
                if ((a.value & 1) && !(ctrl[p] & 1)) {
                    taken[p] = a.value;
                    if (r.edges[p]++ == 0) r.first_edge[p] = i;
                    r.last_edge[p] = i;
                }
                ctrl[p] = a.value;
            } else if (kPlls[p].post && off == kPlls[p].post) {
                if ((a.value & 1) && !(post[p] & 1)) post_taken[p] = (a.value >> 4) & 0xF;
                post[p] = a.value;
            }
        }
    }
    for (int p = 0; p < 10; p++) {
        uint32_t c = taken[p];
        double int_prog = ((c >> 24) & 0x7F) + 1, sdiv = ((c >> 12) & 0xF) + 1, sout = ((c >> 16) & 0xF) + 1;
        r.hz[p] = 24e6 * int_prog * sdiv / sout / (post_taken[p] + 1);
    }
    return r;
}

// Checks the order up to the first console byte and the banner; returns the
// milestones found.
inline Milestones expect_bringup_order(const std::vector<Access> &log, const std::string &banner)
{
    Milestones m;
    const size_t end = log.size();
    for (size_t i = 0; i < log.size(); i++)
        EXPECT_TRUE(log[i].mapped) << "access to unmapped address " << hex(log[i].addr) << " at " << i;

    // 1. data cache invalidation: the L2 Control read comes first.
    if (log.empty()) {
        ADD_FAILURE() << "empty access log";
        return m;
    }
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].addr, kL2Control) << "the run must start with the data cache invalidation";

    // 2. clocks: modes first (plain writes, no write-enable edge), then core, IDSP, Cortex.
    const uint32_t mode_order[10] = {0x264, 0x000, 0x0DC, 0x0E4, 0x4AC, 0x054, 0x520, 0x024, 0x164, 0x0C0};
    size_t at = 0;
    for (uint32_t off : mode_order) {
        size_t w = find_write(log, at, kRct + off);
        EXPECT_LT(w, end) << "fractional-mode set-up of the PLL at " << hex(kRct + off);
        if (w == end) break;
        const bool fractional = off == 0x054 || off == 0x520 || off == 0x024 || off == 0x164 || off == 0x0C0;
        EXPECT_EQ((log[w].value >> 3) & 1, fractional ? 1u : 0u) << hex(kRct + off);
        EXPECT_EQ(log[w].value & 1, 0u) << "no write-enable with the mode";
        at = w + 1;
    }
    PllReplay pll = replay_plls(log);
    EXPECT_DOUBLE_EQ(pll.hz[kCore], 432e6) << "core PLL (core clock 216 MHz)";
    EXPECT_DOUBLE_EQ(pll.hz[kIdsp], 264e6) << "IDSP PLL";
    EXPECT_DOUBLE_EQ(pll.hz[kCortex], 504e6) << "Cortex PLL";
    for (int p = 0; p < 10; p++)
        if (p != kCore && p != kIdsp && p != kCortex)
            EXPECT_EQ(pll.edges[p], 0u) << kPlls[p].name << " PLL must not be reprogrammed";
    EXPECT_LT(at, pll.first_edge[kCore]);
    EXPECT_LT(pll.last_edge[kCore], pll.first_edge[kIdsp]);
    EXPECT_LT(pll.last_edge[kIdsp], pll.first_edge[kCortex]);
    m.clocks_done = pll.last_edge[kCortex];
    if (m.clocks_done >= end) return m;

    // 3. pin table: per group, the three planes, a latch pulse, direction,
    //    mask and level; then the write to group 1's reserved word.
    at = m.clocks_done;
    for (int g = 0; g < 4; g++) {
        size_t w = find_write(log, at, kMux + 12 * g, kBoard[g][0]);
        EXPECT_LT(w, end) << "pin functions of group " << g;
        if (w == end) return m;
        EXPECT_EQ(log[w + 1].addr, kMux + 12 * g + 4);
        EXPECT_EQ(log[w + 1].value, kBoard[g][1]);
        EXPECT_EQ(log[w + 2].addr, kMux + 12 * g + 8);
        EXPECT_EQ(log[w + 2].value, kBoard[g][2]);
        size_t on = find_write(log, w, kMux + 0xF0), off = on < end ? find_write(log, on + 1, kMux + 0xF0) : end;
        EXPECT_LT(off, end) << "latch pulse of group " << g;
        if (off == end) return m;
        EXPECT_EQ(log[on].value & 1, 1u);
        EXPECT_EQ(log[off].value & 1, 0u);
        size_t dir = find_write(log, off, kGpio[g] + 0x04);
        EXPECT_LT(dir, end);
        if (dir + 2 >= end) return m;
        EXPECT_EQ(log[dir].value, kBoard[g][3]) << "direction of group " << g;
        EXPECT_EQ(log[dir + 1].addr, kGpio[g] + 0x28);
        EXPECT_EQ(log[dir + 1].value, kBoard[g][4]) << "mask of group " << g;
        EXPECT_EQ(log[dir + 2].addr, kGpio[g] + 0x00);
        EXPECT_EQ(log[dir + 2].value, kBoard[g][5]) << "level of group " << g;
        at = dir + 3;
    }
    m.pins_done = find_write(log, at, kGpio[1] + 0x18, 0x00002000u);
    EXPECT_LT(m.pins_done, end) << "end of the pin set-up";
    if (m.pins_done == end) return m;

    // 4. I2S hand-over: FdmaBurst cleared, then DmaBootSel.
    size_t i1 = find_write(log, m.pins_done, kI2sMode);
    size_t i2 = i1 < end ? find_write(log, i1 + 1, kI2sMode) : end;
    EXPECT_LT(i2, end) << "I2S hand-over: two writes of the mux mode register";
    if (i2 == end) return m;
    EXPECT_EQ(log[i1].value & 2u, 0u) << "FdmaBurst cleared first";
    EXPECT_EQ(log[i2].value & 0xAu, 0u) << "then DmaBootSel";
    m.i2s_done = i2;

    // 5. flash I/O reset (0x0B, then 0) and random-read mode left.
    size_t r1 = find_write(log, i2, kSoftReset, 0x0Bu), r0 = r1 < end ? find_write(log, r1, kSoftReset, 0) : end;
    EXPECT_LT(r0, end) << "soft reset of the flash blocks";
    if (r0 == end) return m;
    size_t fio = find_write(log, r0, kFioCtrl);
    EXPECT_LT(fio, end) << "random-read mode left";
    if (fio == end) return m;
    EXPECT_EQ(log[fio].value & 2u, 0u);
    m.fio_done = fio;

    // 6. UART: divider 13, 8N1, divisor 1, then the first byte (ESC).
    uint32_t lcr = 0, dll = 0xFFFF, div = 0;
    bool pins39_40 = false;
    size_t first = end;
    for (size_t i = 0; i < end && first == end; i++) {
        const Access &a = log[i];
        if (!a.write) continue;
        if (a.addr == kUartDiv) div = a.value;
        if (a.addr == kUart + 0x0C) lcr = a.value;
        if (a.addr == kUart && (lcr & 0x80)) dll = a.value & 0xFF;
        if (a.addr == kMux + 12 + 0 && i > fio) pins39_40 = ((a.value >> 7) & 3u) == 3u;
        if (a.addr == kUart && !(lcr & 0x80)) first = i;
    }
    EXPECT_LT(first, end) << "no console byte";
    if (first == end) return m;
    EXPECT_GT(first, fio) << "nothing is printed before the UART set-up";
    EXPECT_EQ(log[first].value, 0x1Bu) << "the banner starts with ESC";
    EXPECT_EQ(div, 13u) << "UART clock divider";
    EXPECT_EQ(lcr & 0x3Fu, 0x03u) << "8 data bits, 1 stop bit, no parity";
    EXPECT_EQ(dll, 1u) << "baud divisor";
    EXPECT_TRUE(pins39_40) << "pins 39 and 40 to the UART before its first byte";
    EXPECT_GT(find_write(log, 0, kUartDiv), fio);
    m.first_byte = first;

    // 7. the banner goes out before anything touches the NAND controller.
    std::string sent;
    m.banner_done = end;
    for (size_t i = first; i < end; i++) {
        const Access &a = log[i];
        if (a.write && a.addr == kUart + 0x0C) lcr = a.value;
        if (a.write && a.addr == kUart && !(lcr & 0x80)) {
            sent.push_back(char(a.value & 0xFF));
            if (sent.size() == banner.size()) {
                m.banner_done = i;
                break;
            }
        }
    }
    EXPECT_EQ(sent, banner);
    for (size_t i = 0; i < m.banner_done && i < end; i++)
        if (log[i].addr >= 0xE0001100u && log[i].addr < 0xE0002000u) {
            ADD_FAILURE() << "NAND controller accessed at " << i << " before the banner";
            break;
        }
    return m;
}

// The banner of the programmer (ESC [4l, then the logo).
inline std::string banner()
{
    return std::string("\x1b[4l") + "\r\n" + "\r\n" + std::string(64, '-') + "\r\n" +
           " NAND Flash Programming Utility" + "\r\n" + std::string(64, '-') + "\r\n";
}

} // namespace bringup

#endif
