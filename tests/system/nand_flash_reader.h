// Independent reader of the flash image that fwrun saves, and a runner of
// flashwriter.bin under fwrun, for the system tests. It is written from the
// documented layout alone and shares nothing with the NAND driver:
//   - raw image: each page 2048 main bytes then 128 spare bytes, pages in order;
//   - firmware partitions from block 0 (sizes of the board table), each image's
//     payload in the good blocks of its partition in order, the rest erased;
//     the device tree in the last block of the kernel partition;
//   - bad block table copies: page 0 of their block, main area = inverted
//     2-bit table (00 good, 11 factory bad, 01 late bad in memory), spare
//     pattern "Bbt2" (main) / "3tbB" (mirror) at spare offset 1;
//   - partition table (4096 bytes, pages 0-1) and meta record (2048 bytes,
//     page 2) in the first good block of partition 1; entry n of the table
//     (28 bytes at 28 * n) holds the first six header words of the image
//     programmed into partition n, then the entry magic.
#ifndef TESTS_SYSTEM_NAND_FLASH_READER_H
#define TESTS_SYSTEM_NAND_FLASH_READER_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace nandflash {

const std::string kBuild = BUILD_DIR;

constexpr uint32_t kMain = 2048, kSpare = 128, kPages = 64, kBlocks = 1024;
constexpr uint32_t kPageRaw = kMain + kSpare;
constexpr uint32_t kBlockBytes = kMain * kPages;

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

inline uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

inline bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

inline bool exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// ---- the images as linked ----------------------------------------------------

struct Image {
    std::string name;
    int part = -1;
    std::vector<uint8_t> blob;   // header + payload (+ padding)
    uint32_t word(int i) const { return le32(&blob[4 * i]); }
    uint32_t img_len() const { return word(3); }
    const uint8_t *payload() const { return blob.data() + 256; }
};

struct ImageEntry { const char *name; int part; };
const ImageEntry kImages[] = {
    {"bst", 0}, {"bld", 2}, {"pba", 3}, {"sys", 4}, {"dsp", 5},
    {"rom", 6}, {"lnx", 7}, {"rfs", 8}, {"dtb", -1},
};

inline std::map<std::string, Image> load_images(const std::string &dir)
{
    std::map<std::string, Image> m;
    for (const ImageEntry &s : kImages) {
        Image im;
        im.name = s.name;
        im.part = s.part;
        if (read_file(dir + "/" + s.name + ".img", &im.blob) && im.blob.size() >= 256)
            m[s.name] = im;
    }
    return m;
}

// ---- the documented layout of the fitted chip ---------------------------------

struct Range { uint32_t start, num; };
const Range kFwLayout[10] = {{0, 1},    {1, 2},    {3, 2},    {5, 16},   {21, 48},
                             {69, 40},  {109, 80}, {189, 48}, {237, 400}, {637, 144}};
const char *const kNames[15] = {
    "Bootstrap", "Partition Table", "Bootloader", "SD Firmware Update Code", "System Software",
    "DSP uCode", "System ROM Data", "Linux Kernel", "Linux Root FS", "Linux Hibernation Image",
    "Storage1", "Storage2", "Index for Video Recording", "User Settings", "Calibration Data"};

// ---- the saved flash --------------------------------------------------------------

struct Flash {
    std::vector<uint8_t> raw;
    bool load(const std::string &path) { return read_file(path, &raw) && raw.size() == size_t(kBlocks) * kPages * kPageRaw; }
    const uint8_t *main(uint32_t b, uint32_t p) const { return &raw[(size_t(b) * kPages + p) * kPageRaw]; }
    const uint8_t *spare(uint32_t b, uint32_t p) const { return main(b, p) + kMain; }
    bool page_erased(uint32_t b, uint32_t p) const
    {
        const uint8_t *m = main(b, p);
        for (uint32_t i = 0; i < kPageRaw; i++)
            if (m[i] != 0xFF) return false;
        return true;
    }
    bool block_erased(uint32_t b, uint32_t from_page = 0) const
    {
        for (uint32_t p = from_page; p < kPages; p++)
            if (!page_erased(b, p)) return false;
        return true;
    }
    // Erased, but for the programmer's bad-block markers (spare byte 0 of pages 2 and 3).
    bool erased_but_marks(uint32_t b) const
    {
        for (uint32_t p = 0; p < kPages; p++) {
            const uint8_t *m = main(b, p);
            for (uint32_t i = 0; i < kPageRaw; i++)
                if (m[i] != 0xFF && !((p == 2 || p == 3) && i == kMain && m[i] == 0x00)) return false;
        }
        return true;
    }
    // Marker bytes as the chip maker and the programmer leave them.
    bool factory_marked(uint32_t b) const { return spare(b, 0)[0] != 0xFF || spare(b, 1)[0] != 0xFF; }
    bool late_marked(uint32_t b) const { return spare(b, 2)[0] == 0x00 && spare(b, 3)[0] == 0x00; }
};

// Bad block table of a copy: per block 0 good, 1 factory bad, 2 late bad.
inline bool read_bbt(const Flash &f, uint32_t block, const char *pattern, std::vector<int> *table)
{
    if (std::memcmp(f.spare(block, 0) + 1, pattern, 4) != 0) return false;
    table->assign(kBlocks, 0);
    const uint8_t *m = f.main(block, 0);
    for (uint32_t b = 0; b < kBlocks; b++) {
        uint32_t pair = (uint8_t(~m[b / 4]) >> (2 * (b % 4))) & 3;
        (*table)[b] = pair == 0 ? 0 : pair == 3 ? 1 : 2;
    }
    for (uint32_t i = kBlocks / 4; i < kMain; i++)
        if (m[i] != 0xFF) return false;
    return true;
}

// ---- running the programmer ----------------------------------------------------

struct FwRun {
    int status = -1;
    std::string console;
    std::vector<uint8_t> result;
    uint32_t flag(int n) const { return result.size() == 68 ? le32(&result[8 + 4 * n]) : 0xDEADBEEF; }
};

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/nanddrv_sys_XXXXXX";
        char *d = ::mkdtemp(tmpl);
        path_ = d ? d : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
private:
    std::string path_;
};

// options: more fwrun options (for tests and debugging); fwrun's standard
// error goes to dir/stderr.txt.
inline FwRun run_flashwriter(const std::string &bin, const std::string &flash, const std::string &faults_text,
                    const std::string &dir, const std::string &options = "")
{
    FwRun r;
    std::string faults = dir + "/faults.txt", console = dir + "/console.txt",
                result = dir + "/result.bin";
    std::remove(console.c_str());
    std::remove(result.c_str());
    std::string cmd = "'" + kBuild + "/fwrun' --quiet --timeout 120 " + options + " --flash '" + flash + "'";
    if (!faults_text.empty()) {
        std::ofstream(faults) << faults_text;
        cmd += " --faults '" + faults + "'";
    }
    cmd += " --console '" + console + "' --result '" + result + "' '" + bin + "' 2>'" + dir + "/stderr.txt'";
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::vector<uint8_t> c;
    if (read_file(console, &c)) r.console.assign(c.begin(), c.end());
    read_file(result, &r.result);
    return r;
}

// ---- reading an image back -------------------------------------------------------

// Table pattern search: the first block from the top (up to 64 blocks down)
// whose page 0 carries the pattern; -1 when there is none.
inline int find_bbt(const Flash &f, const char *pattern)
{
    for (uint32_t b = kBlocks - 1; b + 64 >= kBlocks; b--)
        if (std::memcmp(f.spare(b, 0) + 1, pattern, 4) == 0) return int(b);
    return -1;
}

// The first good block of the partition-table partition; -1 when there is none.
inline int partition_table_block(const std::vector<int> &bbt)
{
    for (uint32_t b = kFwLayout[1].start; b < kFwLayout[1].start + kFwLayout[1].num; b++)
        if (bbt[b] == 0) return int(b);
    return -1;
}

// Word w (0-6) of partition n's entry in the partition table.
inline uint32_t part_entry_word(const Flash &f, uint32_t table_block, int n, int w)
{
    const uint32_t off = 28u * uint32_t(n) + 4u * uint32_t(w);
    return le32(f.main(table_block, off / kMain) + off % kMain);
}

// len bytes from the good blocks of the range, in order, page by page;
// empty when the range holds fewer.
inline std::vector<uint8_t> read_range(const Flash &f, const std::vector<int> &bbt, Range r, uint32_t len)
{
    std::vector<uint8_t> out;
    out.reserve(len);
    for (uint32_t b = r.start; b < r.start + r.num && out.size() < len; b++) {
        if (bbt[b] != 0) continue;
        for (uint32_t p = 0; p < kPages && out.size() < len; p++) {
            const uint32_t n = std::min<uint32_t>(kMain, len - uint32_t(out.size()));
            out.insert(out.end(), f.main(b, p), f.main(b, p) + n);
        }
    }
    if (out.size() < len) out.clear();
    return out;
}

} // namespace nandflash

#endif
