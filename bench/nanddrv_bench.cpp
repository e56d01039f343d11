// NAND programming benchmark: programs an image set with the real
// flashwriter image under fwrun, first into a blank flash, then a second time
// over the flash the first run left, and prints for each run
//   - the modelled flash time (chip array times plus the bus cycles that the
//     programmed timing words give, as the chip model adds them up),
//   - the floor: the chip operations the programmer is required to make for
//     this image set, counted from the image headers and the partition layout
//     (not from the run), each at the chip's datasheet array time plus its
//     2176 bytes at the programmed bus cycle, and their ratio;
//   - the CPU time at the Cortex clock the program set (an estimate: one
//     instruction a cycle) and the console time at the baud rate it set, as
//     fwrun reports them, and the sum of the three;
//   - the emulated instructions per payload byte and the host's wall time.
// The floor assumes what the sets are: every image passes its checks, the
// chip has no bad block, nothing fails.
//
// Usage: nanddrv_bench [--tsv] [SET ...] with SET "sample" or "large"
// (default both). --tsv prints one tab-separated line per run instead of the
// text, after a header line.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kBuild = BUILD_DIR;

// The fitted chip and its timing at the module's NAND clock (core clock
// 216 MHz): a cycle of c(t) = ceil(t * 216 / 1000) NAND clocks; a write cycle
// is tWP + tWH (12 + 10 ns -> 3 + 3 clocks), a read cycle tRP + tREH
// (12 + 10 ns -> 3 + 3 clocks).
constexpr double kNandClkHz = 216e6;
constexpr double kWriteCycleS = 6 / kNandClkHz;
constexpr double kReadCycleS = 6 / kNandClkHz;
constexpr double kPageBytes = 2048 + 128;
constexpr double kTR = 25e-6, kTProg = 300e-6, kTBers = 2.5e-3, kTRst = 5e-6;
constexpr unsigned kMainSize = 2048, kBlocks = 1024, kSearchBlocks = 64, kMarkerPages = 4;

// The layout of the firmware partitions on the fitted chip (first block,
// blocks), by partition number.
struct Range { unsigned start, blocks; };
const Range kLayout[10] = {{0, 1},   {1, 2},    {3, 2},    {5, 16},   {21, 48},
                           {69, 40}, {109, 80}, {189, 48}, {237, 400}, {637, 144}};
constexpr int kPtbPart = 1, kSysPart = 4, kLnxPart = 7, kHibPart = 9;

struct Set { const char *name; const char *bin; const char *payload; };
const Set kSets[] = {
    {"sample", "flashwriter.bin", "payload"},
    {"large", "flashwriter-large.bin", "payload-large"},
};

bool read_file(const std::string &path, std::string *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

uint32_t le32(const std::string &b, size_t o)
{
    return uint8_t(b[o]) | uint8_t(b[o + 1]) << 8 | uint8_t(b[o + 2]) << 16 | uint32_t(uint8_t(b[o + 3])) << 24;
}
uint32_t be32(const std::string &b, size_t o)
{
    return uint32_t(uint8_t(b[o])) << 24 | uint8_t(b[o + 1]) << 16 | uint8_t(b[o + 2]) << 8 | uint8_t(b[o + 3]);
}

// The images of a payload folder: ImgLen of each present image by partition
// number (0: absent), and whether the device tree is one the kernel takes.
struct Payload {
    unsigned long long img_len[10] = {};
    unsigned long long bytes = 0;     // ImgLen of every image, device tree included
    unsigned long long dtb_len = 0;
    bool dtb_ok = false;
};

Payload read_payload(const std::string &dir)
{
    static const struct { const char *name; int part; } kImages[] = {
        {"bst", 0}, {"bld", 2}, {"pba", 3}, {"sys", 4}, {"dsp", 5}, {"rom", 6}, {"lnx", 7}, {"rfs", 8}};
    Payload p;
    std::string b;
    for (const auto &i : kImages) {
        if (read_file(dir + "/" + i.name + ".img", &b) && b.size() >= 256) {
            p.img_len[i.part] = le32(b, 12);
            p.bytes += p.img_len[i.part];
        }
    }
    if (read_file(dir + "/dtb.img", &b) && b.size() >= 256 + 0x18) {
        p.dtb_len = le32(b, 12);
        p.bytes += p.dtb_len;
        p.dtb_ok = be32(b, 256) == 0xD00DFEEDu && be32(b, 256 + 0x14) > 16;
    }
    return p;
}

// Chip operations: block erases, page programs, page reads (a transfer of
// several pages counts each page).
struct Ops { unsigned long long erase = 0, program = 0, read = 0; };

unsigned long long pages_of(unsigned long long bytes) { return (bytes + kMainSize - 1) / kMainSize; }

// What the programmer must do for the set: on a blank chip (the bad block
// table is made) or on the chip the same set was programmed into before (it
// is found). Besides these, one reset and two read-ID commands.
Ops required_ops(const Payload &p, bool blank)
{
    Ops o;
    if (blank) {
        // Search for the main copy and then the mirror copy: each reads the
        // markers of the top block (the start of its window) and page 0's
        // spare of the 64 blocks of the window, finding nothing.
        o.read += 2 * (kMarkerPages + kSearchBlocks);
        // The scan: the markers of every block.
        o.read += kBlocks * kMarkerPages;
        // Each copy: the markers of the block it is placed in, its erase and
        // the erase's question whether the block was recorded bad (markers
        // again: the table is not in force yet), page 0 programmed, its main
        // area and its spare read back.
        o.read += 2 * (kMarkerPages + kMarkerPages + 2);
        o.erase += 2;
        o.program += 2;
    } else {
        // Main copy in the first block of its window, mirror in the second,
        // each after the markers of the window's start; the table loaded.
        o.read += (kMarkerPages + 1) + (kMarkerPages + 2) + 1;
    }
    // A table write: the table's block erased, its two pages programmed and
    // read back, the partition's other block erased; the meta record's page
    // programmed and read back.
    auto table_write = [&] {
        o.erase += kLayout[kPtbPart].blocks;
        o.program += 3;
        o.read += 3;
    };
    bool table_read = false;
    for (int part : {0, 2, 3, 4, 5, 6, 7, 8}) {
        if (p.img_len[part] == 0) continue;
        unsigned blocks = kLayout[part].blocks;
        if (part == kLnxPart && p.dtb_ok) {
            // The device tree into the partition's last block.
            o.erase += 1;
            o.program += pages_of(p.dtb_len);
            o.read += pages_of(p.dtb_len);
            blocks -= 1;
        }
        // Every block of the range erased, every page programmed and read back.
        o.erase += blocks;
        o.program += pages_of(p.img_len[part]);
        o.read += pages_of(p.img_len[part]);
        // The partition table is read once, then written with its meta record.
        if (!table_read) o.read += 2;
        table_read = true;
        table_write();
        if (part == kSysPart || part == kLnxPart) {
            // The hibernation partition: the meta record read, every block
            // erased, the table entry cleared (a table write).
            o.read += 1;
            o.erase += kLayout[kHibPart].blocks;
            table_write();
        }
    }
    return o;
}

double floor_ms(const Ops &o)
{
    return 1e3 * (kTRst + o.erase * kTBers + o.program * (kTProg + kPageBytes * kWriteCycleS) +
                  o.read * (kTR + kPageBytes * kReadCycleS));
}

struct RunFigures {
    bool ok = false;
    std::string err;
    double flash_ms = -1, cpu_ms = -1, console_ms = -1, total_ms = -1, wall_s = 0;
    unsigned long long erase = 0, program = 0, read = 0, insns = 0;
};

RunFigures run_fwrun(const std::string &bin, const std::string &dir)
{
    RunFigures f;
    std::string log = dir + "/stderr.txt";
    std::string cmd = "'" + kBuild + "/fwrun' --count-insns --timeout 3600 --flash '" + dir +
                      "/flash.bin' --console '" + dir + "/console.txt' --result '" + dir +
                      "/result.bin' '" + bin + "' 2>'" + log + "'";
    auto t0 = std::chrono::steady_clock::now();
    int st = std::system(cmd.c_str());
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    read_file(log, &f.err);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return f;
    const char *e = f.err.c_str(), *p;
    unsigned long long rst, rid;
    if ((p = std::strstr(e, "NAND flash time (modelled): "))) std::sscanf(p, "NAND flash time (modelled): %lf", &f.flash_ms);
    if ((p = std::strstr(e, "  reset ")))
        std::sscanf(p, "  reset %llu, read id %llu, block erase %llu, page program %llu, page read %llu", &rst, &rid,
                    &f.erase, &f.program, &f.read);
    if ((p = std::strstr(e, "CPU time (estimate, one instruction a cycle): ")))
        std::sscanf(p, "CPU time (estimate, one instruction a cycle): %lf", &f.cpu_ms);
    if ((p = std::strstr(e, "console time: "))) std::sscanf(p, "console time: %lf", &f.console_ms);
    if ((p = std::strstr(e, "time in all (flash, CPU, console): ")))
        std::sscanf(p, "time in all (flash, CPU, console): %lf", &f.total_ms);
    if ((p = std::strstr(e, " instructions executed"))) {
        while (p > e && p[-1] != ' ') p--;
        std::sscanf(p, "%llu", &f.insns);
    }
    f.ok = f.flash_ms >= 0 && f.cpu_ms >= 0 && f.console_ms >= 0 && f.total_ms >= 0 && f.insns > 0;
    return f;
}

std::string ops_diff(const RunFigures &r, const Ops &o)
{
    auto one = [](long long d, const char *what) {
        return d == 0 ? std::string() : (d > 0 ? " +" : " ") + std::to_string(d) + " " + what;
    };
    std::string s = one((long long)r.erase - (long long)o.erase, "erases") +
                    one((long long)r.program - (long long)o.program, "programs") +
                    one((long long)r.read - (long long)o.read, "page reads");
    return s.empty() ? "the floor's operations exactly" : "the floor's operations" + s;
}

int run_set(const Set &s, bool tsv)
{
    std::string bin = kBuild + "/" + s.bin;
    if (access(bin.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: %s not built\n", s.name, bin.c_str());
        return 1;
    }
    const Payload pay = read_payload(kBuild + "/" + s.payload);
    char tmpl[] = "/tmp/nanddrv_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    int rc = 0;
    for (int second = 0; second < 2; second++) {
        const char *run = second ? "programmed" : "blank";
        RunFigures r = run_fwrun(bin, dir);
        if (!r.ok) {
            std::fprintf(stderr, "%s (%s chip): fwrun failed or printed no figures:\n%s", s.name, run, r.err.c_str());
            rc = 1;
            break;
        }
        const Ops o = required_ops(pay, !second);
        const double fl = floor_ms(o);
        const double per_byte = pay.bytes ? double(r.insns) / double(pay.bytes) : 0.0;
        if (tsv) {
            std::printf("%s\t%s\t%llu\t%.1f\t%.1f\t%.4f\t%.1f\t%.1f\t%.1f\t%llu\t%.2f\t%.2f\n", s.name, run, pay.bytes,
                        r.flash_ms, fl, r.flash_ms / fl, r.cpu_ms, r.console_ms, r.total_ms, r.insns, per_byte,
                        r.wall_s);
            continue;
        }
        std::printf("%-7s %-10s: %llu image bytes; %llu erases, %llu page programs, %llu page reads (%s)\n", s.name,
                    run, pay.bytes, r.erase, r.program, r.read, ops_diff(r, o).c_str());
        std::printf("         modelled flash %.1f ms, floor %.1f ms, ratio %.4f\n", r.flash_ms, fl, r.flash_ms / fl);
        std::printf("         CPU %.1f ms (estimate), console %.1f ms, in all %.1f ms\n", r.cpu_ms, r.console_ms,
                    r.total_ms);
        std::printf("         %llu instructions, %.2f per image byte; host wall time %.2f s\n", r.insns, per_byte,
                    r.wall_s);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    bool tsv = false;
    std::vector<std::string> want;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--tsv") == 0) {
            tsv = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [sample|large]... [--tsv]\n"
                        "Programs the sample image set and a set with a 40 MiB root file system (default: both)\n"
                        "under fwrun on a blank flash and again over the chip it left, and prints the modelled\n"
                        "flash, CPU and console time against the floor. --tsv: one tab-separated row a run.\n",
                        argv[0]);
            return 0;
        } else if (std::strcmp(argv[i], "sample") == 0 || std::strcmp(argv[i], "large") == 0) {
            want.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "nanddrv_bench: unknown set %s (sample or large)\n", argv[i]);
            return 2;
        }
    }
    if (tsv)
        std::printf("set\trun\timage_bytes\tflash_ms\tfloor_ms\tratio\tcpu_ms\tconsole_ms\ttotal_ms\tinsns\t"
                    "insns_per_byte\twall_s\n");
    int rc = 0;
    for (const Set &s : kSets) {
        bool run = want.empty();
        for (const std::string &w : want) run = run || w == s.name;
        if (run) rc |= run_set(s, tsv);
    }
    return rc;
}
