// mkimg: makes a firmware image (256-byte header + payload) from a file, or
// shows the header of an image. See usage().
#include "img.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void usage(std::FILE *f)
{
    std::fputs(
        "usage: mkimg [options] INPUT OUTPUT    make OUTPUT = header + the bytes of INPUT\n"
        "       mkimg --show IMAGE              print the header of IMAGE and check its CRC\n"
        "options:\n"
        "  --ver V      version: MAJOR.MINOR.PATCH (0-255.0-255.0-65535) or a 32-bit number\n"
        "               (default 1.0.0)\n"
        "  --date D     date: YYYY/MM/DD, YYYY-MM-DD or a 32-bit number (default: today, UTC,\n"
        "               or the day of SOURCE_DATE_EPOCH when it is set)\n"
        "  --addr A     load address MemAddr (default 0)\n"
        "  --flag F     Flag word (default 0)\n"
        "  --pad N      pad the image with 0xFF bytes to a multiple of N bytes, header\n"
        "               included; the padding is not part of ImgLen or the CRC\n"
        "to make broken images on purpose (tests):\n"
        "  --magic M    Magic word (default 0xA324EB90)\n"
        "  --crc C      Crc32 word instead of the computed CRC-32\n"
        "  --len L      ImgLen word instead of the payload length\n"
        "Numbers are decimal, 0x hexadecimal or 0 octal.\n",
        f);
}

// An empty file is no failure: out becomes empty, and main then makes an image of the header alone
// with ImgLen 0.
bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes through a temporary file, so a failed run never leaves half an image.
bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    // The temporary sits beside the target, so rename stays within one folder and replaces an old
    // image in a single step.
    const std::string tmp = path + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose writes out what is still buffered, so its failure counts as a failed write. It stands
    // first in the && so that the file is closed even after a short fwrite.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// The default VerDate, in UTC. A SOURCE_DATE_EPOCH that parse_u32 accepts takes the place of the
// clock, which keeps the date the same between builds; other text is ignored. With 86400 the day
// is 1970-01-02 and the result 0x07B20102.
uint32_t today()
{
    std::time_t t = std::time(nullptr);
    if (const char *e = std::getenv("SOURCE_DATE_EPOCH")) {
        uint32_t v;
        if (mkimg::parse_u32(e, &v)) t = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    return (static_cast<uint32_t>(tm.tm_year + 1900) << 16) | ((tm.tm_mon + 1) << 8) | tm.tm_mday;
}

// Returns 0 when the checks pass, 1 for an image that is too short, has another Magic, an ImgLen
// past the end or a wrong CRC, and 2 when the file can't be read.
int show(const std::string &path)
{
    std::vector<uint8_t> blob;
    if (!read_file(path, &blob)) {
        std::fprintf(stderr, "mkimg: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    mkimg::Header h;
    if (!mkimg::decode(blob, &h)) {
        std::fprintf(stderr, "mkimg: %s: %zu bytes, shorter than the 256-byte header\n",
                     path.c_str(), blob.size());
        return 1;
    }
    std::printf("Crc32   0x%08x\nVerNum  0x%08x (%u.%u.%u)\nVerDate 0x%08x (%u/%u/%u)\n"
                "ImgLen  %u\nMemAddr 0x%08x\nFlag    0x%08x\nMagic   0x%08x\nFile    %zu bytes\n",
                h.Crc32, h.VerNum, h.VerNum >> 24, (h.VerNum >> 16) & 0xFF, h.VerNum & 0xFFFF,
                h.VerDate, h.VerDate >> 16, (h.VerDate >> 8) & 0xFF, h.VerDate & 0xFF,
                h.ImgLen, h.MemAddr, h.Flag, h.Magic, blob.size());
    int status = 0;
    if (h.Magic != mkimg::kImgMagic) {
        std::printf("bad magic\n");
        status = 1;
    }
    // decode has made sure of at least 256 bytes, so the subtraction can't wrap. This test must
    // come before crc32, which reads ImgLen bytes: a 300-byte file allows at most 44. A smaller
    // ImgLen passes, as padding may follow the payload.
    if (h.ImgLen > blob.size() - mkimg::kHeaderSize) {
        std::printf("ImgLen runs past the end of the file\n");
        return 1;
    }
    uint32_t crc = mkimg::crc32(blob.data() + mkimg::kHeaderSize, h.ImgLen);
    if (crc != h.Crc32) {
        std::printf("CRC mismatch: payload 0x%08x\n", crc);
        status = 1;
    } else {
        std::printf("CRC ok\n");
    }
    return status;
}

} // namespace

// Options are taken from left to right, so a later one overrides an earlier one of the same name.
// --help and --show end the run where they stand; otherwise no file is touched until the whole
// command line has passed.
int main(int argc, char **argv)
{
    mkimg::Header h;
    h.VerNum = 0x01000000;
    // Record that a word was given by hand; the value itself can't tell, because 0 is accepted for
    // all three.
    bool have_date = false, have_crc = false, have_len = false;
    uint32_t pad = 0;
    std::vector<std::string> files;

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        }
        if (a == "--show") {
            // IMAGE must be the last word: in "mkimg --show" i is 1 and argc 2, so 3 != 2 refuses
            // it before argv[i + 1] is used.
            if (i + 2 != argc) {
                std::fprintf(stderr, "mkimg: --show takes one IMAGE and nothing after it\n");
                usage(stderr);
                return 2;
            }
            return show(argv[i + 1]);
        }
        if (a.size() > 1 && a[0] == '-') {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mkimg: %s needs a value\n", a.c_str());
                return 2;
            }
            std::string v = argv[++i];
            bool ok;
            if (a == "--ver") ok = mkimg::parse_version(v, &h.VerNum);
            else if (a == "--date") ok = have_date = mkimg::parse_date(v, &h.VerDate);
            else if (a == "--addr") ok = mkimg::parse_u32(v, &h.MemAddr);
            else if (a == "--flag") ok = mkimg::parse_u32(v, &h.Flag);
            else if (a == "--pad") ok = mkimg::parse_u32(v, &pad) && pad > 0 && pad <= (1u << 30);
            else if (a == "--magic") ok = mkimg::parse_u32(v, &h.Magic);
            else if (a == "--crc") ok = have_crc = mkimg::parse_u32(v, &h.Crc32);
            else if (a == "--len") ok = have_len = mkimg::parse_u32(v, &h.ImgLen);
            else {
                std::fprintf(stderr, "mkimg: unknown option %s (--help lists the options)\n", a.c_str());
                usage(stderr);
                return 2;
            }
            if (!ok) {
                std::fprintf(stderr, "mkimg: bad value for %s: '%s'\n", a.c_str(), v.c_str());
                return 2;
            }
            continue;
        }
        files.push_back(a);
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "mkimg: %s\n", files.size() < 2 ? "INPUT and OUTPUT are needed" : "more than INPUT and OUTPUT given");
        usage(stderr);
        return 2;
    }
    std::vector<uint8_t> payload;
    if (!read_file(files[0], &payload)) {
        std::fprintf(stderr, "mkimg: cannot read %s: %s\n", files[0].c_str(), std::strerror(errno));
        return 2;
    }
    // Header and payload together must stay within 0xFFFFFFFF bytes, which limits the payload to
    // 4294967039.
    if (payload.size() > 0xFFFFFFFFull - mkimg::kHeaderSize) {
        std::fprintf(stderr, "mkimg: %s is too large for a 32-bit image length\n", files[0].c_str());
        return 2;
    }
    if (!have_date) h.VerDate = today();
    if (!have_len) h.ImgLen = static_cast<uint32_t>(payload.size());
    // The computed CRC covers the whole payload even when --len gives another length.
    if (!have_crc) h.Crc32 = mkimg::crc32(payload.data(), payload.size());

    std::vector<uint8_t> out = mkimg::encode(h);
    out.insert(out.end(), payload.begin(), payload.end());
    // Comes after the CRC, so the fill stays outside it. A 100-byte payload makes 356 bytes; with
    // --pad 128 the remainder is 100 and the size grows to 356 + 128 - 100 = 384.
    if (pad && out.size() % pad) out.resize(out.size() + pad - out.size() % pad, 0xFF);
    // INPUT was read completely before this point, so OUTPUT may name the same file.
    if (!write_file(files[1], out)) {
        std::fprintf(stderr, "mkimg: cannot write %s: %s\n", files[1].c_str(), std::strerror(errno));
        return 2;
    }
    return 0;
}
