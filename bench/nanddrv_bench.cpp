// NAND programming benchmark: programs an image set into a blank flash with
// the real flashwriter image under fwrun and prints
//   - the modelled flash time (chip array times plus the bus cycles that the
//     programmed timing words give, as the chip model adds them up),
//   - the chip's lower bound for the same work: one program and one read-back
//     per page the run programmed, one erase per block it erased, each page's
//     2176 bytes at the programmed bus cycle, and nothing else,
//   - their ratio,
//   - the emulated instructions per programmed image byte,
//   - the host's wall time for the run.
// Usage: nanddrv_bench [SET ...] with SET one of "sample", "large" (default both).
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
constexpr double kTR = 25e-6, kTProg = 300e-6, kTBers = 2.5e-3;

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

// Payload bytes the programmer writes: ImgLen of every image present.
unsigned long long payload_bytes(const std::string &dir)
{
    static const char *const names[] = {"bst", "bld", "pba", "sys", "dsp", "rom", "lnx", "dtb", "rfs"};
    unsigned long long total = 0;
    for (const char *n : names) {
        std::ifstream f(dir + "/" + n + ".img", std::ios::binary);
        unsigned char h[16];
        if (!f.read(reinterpret_cast<char *>(h), sizeof h)) continue;
        total += h[12] | h[13] << 8 | h[14] << 16 | (unsigned long long)h[15] << 24;
    }
    return total;
}

int run_set(const Set &s)
{
    std::string bin = kBuild + "/" + s.bin;
    if (access(bin.c_str(), R_OK) != 0) {
        std::printf("%-7s: %s not built\n", s.name, bin.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/nanddrv_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, log = dir + "/stderr.txt";
    std::string cmd = "'" + kBuild + "/fwrun' --count-insns --timeout 3600 --flash '" + dir +
                      "/flash.bin' --console '" + dir + "/console.txt' --result '" + dir +
                      "/result.bin' '" + bin + "' 2>'" + log + "'";
    auto t0 = std::chrono::steady_clock::now();
    int st = std::system(cmd.c_str());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::string err;
    read_file(log, &err);
    std::system(("rm -rf '" + dir + "'").c_str());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::printf("%-7s: fwrun failed:\n%s", s.name, err.c_str());
        return 1;
    }

    double flash_ms = -1;
    unsigned long long rst = 0, rid = 0, ers = 0, prg = 0, rd = 0, insns = 0;
    const char *p = std::strstr(err.c_str(), "NAND flash time (modelled): ");
    if (p) std::sscanf(p, "NAND flash time (modelled): %lf ms", &flash_ms);
    p = std::strstr(err.c_str(), "  reset ");
    if (p)
        std::sscanf(p, "  reset %llu, read id %llu, block erase %llu, page program %llu, page read %llu",
                    &rst, &rid, &ers, &prg, &rd);
    p = std::strstr(err.c_str(), "fwrun: ");
    while (p && !std::strstr(p, "instructions executed")) p = std::strstr(p + 1, "fwrun: ");
    if (p) std::sscanf(p, "fwrun: %llu instructions executed", &insns);

    unsigned long long bytes = payload_bytes(kBuild + "/" + s.payload);
    double lower = prg * (kTProg + kPageBytes * kWriteCycleS) + prg * (kTR + kPageBytes * kReadCycleS) +
                   ers * kTBers;
    std::printf("%-7s: %llu image bytes, %llu page programs, %llu page reads, %llu block erases\n",
                s.name, bytes, prg, rd, ers);
    std::printf("         modelled flash time %.1f ms, chip lower bound %.1f ms, ratio %.3f\n", flash_ms,
                lower * 1e3, lower > 0 ? flash_ms / (lower * 1e3) : 0.0);
    std::printf("         %llu instructions, %.2f per programmed byte; host wall time %.2f s\n", insns,
                bytes ? double(insns) / double(bytes) : 0.0, wall);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        bool help = !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help");
        bool known = false;
        for (const Set &s : kSets) known = known || std::strcmp(argv[i], s.name) == 0;
        if (help || !known) {
            if (!help) std::fprintf(stderr, "nanddrv_bench: unknown set %s (sample or large)\n", argv[i]);
            std::fprintf(help ? stdout : stderr,
                         "usage: %s [sample|large]...\n"
                         "Programs the sample image set and a set with a 40 MiB root file system (default: both)\n"
                         "under fwrun on a blank flash and prints the modelled flash time and its lower bound.\n",
                         argv[0]);
            return help ? 0 : 2;
        }
    }
    int rc = 0;
    for (const Set &s : kSets) {
        bool want = argc < 2;
        for (int i = 1; i < argc; i++)
            if (std::strcmp(argv[i], s.name) == 0) want = true;
        if (want) rc |= run_set(s);
    }
    return rc;
}
