/*
 * Checks the programmer's result record for size and magic, then prints one table row for each
 * image whose record word is nonzero. When a saved flash is given, read_back() first finds the bad
 * block table and the partition table block on it, and each row of a successful image is compared
 * with its partition table entry and CRC. Two outcomes are kept apart: the verdict comes from the
 * record alone, the read-back result from the flash, and the return value needs both. The flash
 * columns stay "-" unless the flash was loaded.
 */
#include "fw_summary.h"

#include "nand_flash_reader.h"

#include <cstdio>
#include <vector>

namespace {

using namespace nandflash;

// First little-endian word of the record. It is followed by a bad-block bit mask and 15 partition
// words, which makes 4 + 4 + 15 * 4 = 68 bytes.
constexpr uint32_t kResultMagic = 0xB0329AC3u;
constexpr uint32_t kEntryWords = 7;
constexpr int kKernelPart = 7;
constexpr int kLastImagePart = 8;   // Linux Root FS

// What the magnitude of a result code in the record stands for.
const char *result_meaning(int part, uint32_t code)
{
    // The record keeps the magnitude in a flag's top byte, and the caller prints the minus sign.
    // Code 2 is the only one whose text depends on the partition: for partition 1 it concerns the
    // stored table, for the others the size.
    switch (code) {
    case 1: return "bad magic, programming not completed, or no usable device tree";
    case 2: return part == 1 ? "stored table not read: its entries and parameters were lost" : "too large";
    case 3: return "CRC mismatch, or partition table not written";
    case 4: return "version 0, or meta record not written";
    case 5: return "date 0";
    case 6: return "bad block";
    default: return "unknown result";
    }
}

std::string version_text(uint32_t v)
{
    // Packed as 8, 8 and 16 bits: 0x01020003 gives "1.2.3".
    char b[32];
    std::snprintf(b, sizeof b, "%u.%u.%u", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF);
    return b;
}

std::string date_text(uint32_t d)
{
    // The year is a plain binary number in the upper 16 bits, not BCD: 0x07E80105 gives
    // "2024/01/05".
    char b[32];
    std::snprintf(b, sizeof b, "%04u/%02u/%02u", d >> 16, (d >> 8) & 0xFF, d & 0xFF);
    return b;
}

// The good blocks of the partition that hold len bytes, as "first-last".
std::string blocks_text(const std::vector<int> &bbt, Range r, uint32_t len)
{
    // Rounds up, so one byte beyond a full block needs another block.
    uint32_t need = (len + kBlockBytes - 1) / kBlockBytes, first = 0, last = 0, got = 0;
    for (uint32_t b = r.start; b < r.start + r.num && got < need; b++) {
        // A nonzero table entry marks a block that is passed over, so the printed span may include
        // bad blocks: three blocks needed from 10 on, with 11 bad, print as "10-13".
        if (bbt[b] != 0) continue;
        if (got++ == 0) first = b;
        last = b;
    }
    // A zero length, or too few good blocks in the partition, has no span to show.
    if (got < need || need == 0) return "-";
    char t[32];
    if (first == last) std::snprintf(t, sizeof t, "%u", first);
    else std::snprintf(t, sizeof t, "%u-%u", first, last);
    return t;
}

// The saved flash as the independent reader sees it.
struct ReadBack {
    // Becomes true only after the image, the bad block table and the partition table block have
    // all been obtained; bbt and table_block are used only then.
    bool loaded = false;
    std::string why;         // when not loaded
    Flash flash;
    std::vector<int> bbt;
    int table_block = -1;
};

void read_back(const std::string &path, ReadBack *rb)
{
    // With no flash asked for, loaded stays false and why stays empty; the caller prints a reason
    // only for a nonempty path.
    if (path.empty()) return;
    if (!rb->flash.load(path)) {
        rb->why = "cannot read " + path + " as a saved flash";
        return;
    }
    const int main_block = find_bbt(rb->flash, "Bbt2");
    // The sign test must come first, as a negative block number would turn into a huge one in the
    // cast.
    if (main_block < 0 || !read_bbt(rb->flash, uint32_t(main_block), "Bbt2", &rb->bbt)) {
        rb->why = "no bad block table on the flash";
        return;
    }
    rb->table_block = partition_table_block(rb->bbt);
    if (rb->table_block < 0) {
        rb->why = "no good block for the partition table";
        return;
    }
    rb->loaded = true;
}

} // namespace

bool print_fw_summary(const std::string &result_path, const std::string &flash_path)
{
    std::printf("flashwriter: what it wrote (result record %s%s%s)\n", result_path.c_str(),
                flash_path.empty() ? "" : ", read back from ", flash_path.c_str());
    std::vector<uint8_t> rec;
    // The size is tested before the first word is decoded, so a short or empty file is never read
    // past its end. All later offsets rely on the exact size of 68.
    if (!read_file(result_path, &rec) || rec.size() != 68 || le32(rec.data()) != kResultMagic) {
        std::printf("  no result record (%s): the programmer did not finish\n  verdict: FAIL\n",
                    rec.empty() ? "file missing or empty" : "not a 68-byte record with its magic");
        return false;
    }
    ReadBack rb;
    read_back(flash_path, &rb);
    if (!flash_path.empty() && !rb.loaded) std::printf("  flash not read back: %s\n", rb.why.c_str());

    std::printf("  %-24s %9s  %9s  %-8s %-10s  %-9s %-9s %s\n", "image", "linked", "payload", "version", "date",
                "blocks", "read back", "result");
    const uint32_t bad_blocks = le32(&rec[4]);
    // A differing read-back clears only read_back_ok: the printed verdict can still be SUCCESS
    // while the function returns false.
    bool verdict_ok = true, read_back_ok = true;
    int shown = 0;
    for (int n = 0; n <= kLastImagePart; n++) {
        const uint32_t flag = le32(&rec[8 + 4 * n]);
        if (flag == 0) continue;   // no image for this partition
        ++shown;
        // For example 0x03005000 means result code 3 and 20480 bytes linked.
        const uint32_t code = flag >> 24, linked = flag & 0xFFFFFF;
        if (code != 0) verdict_ok = false;
        std::string payload = "-", version = "-", date = "-", blocks = "-", check = "-";
        // Partition 1 is the partition table itself, so it gets no read-back, and its linked
        // column shows "-" too.
        if (rb.loaded && code == 0 && n != 1) {
            uint32_t w[kEntryWords];
            // Of the entry's words, 0 is the CRC-32, 1 the version, 2 the date and 3 the payload
            // length.
            for (uint32_t i = 0; i < kEntryWords; i++) w[i] = part_entry_word(rb.flash, uint32_t(rb.table_block), n, int(i));
            payload = std::to_string(w[3]);
            version = version_text(w[1]);
            date = date_text(w[2]);
            blocks = blocks_text(rb.bbt, kFwLayout[n], w[3]);
            std::vector<uint8_t> got = read_range(rb.flash, rb.bbt, kFwLayout[n], w[3]);
            // The length is compared first, so a read that yields fewer bytes than recorded counts
            // as a difference.
            if (got.size() == w[3] && crc32(got.data(), got.size()) == w[0]) {
                check = "CRC ok";
            } else {
                check = "DIFFERS";
                read_back_ok = false;
            }
        }
        std::string result = code == 0 ? "success" : "FAILED: -" + std::to_string(code) + " " + result_meaning(n, code);
        std::printf("  %-24s %9s  %9s  %-8s %-10s  %-9s %-9s %s\n", kNames[n],
                    n == 1 ? "-" : std::to_string(linked).c_str(), payload.c_str(), version.c_str(), date.c_str(),
                    blocks.c_str(), check.c_str(), result.c_str());
    }
    if (shown == 0) std::printf("  (no image linked)\n");
    const uint32_t kernel = le32(&rec[8 + 4 * kKernelPart]);
    if (rb.loaded && kernel != 0 && (kernel >> 24) == 0) {
        // The device tree goes into the kernel partition's last good block.
        const Range k = kFwLayout[kKernelPart];
        // Testing before decrementing walks the unsigned index from the last block down to k.start
        // itself without wrapping: start 20 and num 4 visit 23, 22, 21, 20.
        for (uint32_t b = k.start + k.num; b-- > k.start;) {
            if (rb.bbt[b] != 0) continue;
            // The four bytes compared below are the device tree magic 0xD00DFEED in its big-endian
            // storage order.
            const uint8_t *m = rb.flash.main(b, 0);
            std::printf("  device tree in block %u (last of Linux Kernel): %s\n", b,
                        m[0] == 0xD0 && m[1] == 0x0D && m[2] == 0xFE && m[3] == 0xED ? "present" : "MISSING");
            break;
        }
    }
    if (bad_blocks != 0) {
        std::printf("  partitions ending on a bad block:");
        // Bit n stands for partition n, so a mask of 0x88 names partitions 3 and 7. The loop
        // covers all 15 partitions, not just those that hold images.
        for (int n = 0; n < 15; n++)
            if (bad_blocks & (1u << n)) std::printf(" %s", kNames[n]);
        std::printf("\n");
    }
    if (!read_back_ok)
        std::printf("  the flash does not hold what the partition table records for an image reported written\n");
    std::printf("  verdict: %s\n", verdict_ok ? "SUCCESS" : "FAIL");
    return verdict_ok && read_back_ok;
}
