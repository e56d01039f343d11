/*
 * Converts image headers to and from their stored bytes, computes the CRC-32 of payloads, and
 * reads numbers, versions and dates from text. encode and decode share one word order, so a change
 * to either must be made in both. parse_version and parse_date try the three-part form first and
 * fall back to parse_u32 only when the separator is absent. The parsers leave the caller's value
 * alone on bad text.
 */
#include "img.h"

#include <cerrno>
#include <cstdlib>

namespace mkimg {

// crc is the result for the bytes before p, so crc32(b, nb, crc32(a, na)) equals the CRC of a
// followed by b; with n 0 it comes back unchanged.
uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = v >> 24;
}

static uint32_t get32(const uint8_t *p)
{
    // The cast keeps a top byte of 0x80 or more out of the sign bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::vector<uint8_t> encode(const Header &h)
{
    std::vector<uint8_t> b(kHeaderSize, 0);
    const uint32_t w[] = {h.Crc32, h.VerNum, h.VerDate, h.ImgLen, h.MemAddr, h.Flag, h.Magic};
    for (size_t i = 0; i < sizeof w / sizeof w[0]; i++) put32(&b[4 * i], w[i]);
    return b;
}

bool decode(const std::vector<uint8_t> &blob, Header *h)
{
    if (blob.size() < kHeaderSize) return false;
    const uint8_t *p = blob.data();
    h->Crc32 = get32(p);
    h->VerNum = get32(p + 4);
    h->VerDate = get32(p + 8);
    h->ImgLen = get32(p + 12);
    h->MemAddr = get32(p + 16);
    h->Flag = get32(p + 20);
    h->Magic = get32(p + 24);
    return true;
}

bool parse_u32(const std::string &s, uint32_t *out)
{
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 reads the prefix: 0x10 is 16 and 010 is 8.
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Splits "a<sep>b<sep>c" into three numbers; false unless exactly three.
static bool three(const std::string &s, char sep, uint32_t v[3])
{
    size_t a = s.find(sep);
    if (a == std::string::npos) return false;
    size_t b = s.find(sep, a + 1);
    if (b == std::string::npos || s.find(sep, b + 1) != std::string::npos) return false;
    const std::string parts[3] = {s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1)};
    for (int i = 0; i < 3; i++) {
        if (parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos)
            return false;
        // At most nine digits, so the value stays at or below 999999999 and fits 32 bits.
        if (parts[i].size() > 9) return false;
        v[i] = static_cast<uint32_t>(std::strtoul(parts[i].c_str(), nullptr, 10));
    }
    return true;
}

bool parse_version(const std::string &s, uint32_t *out)
{
    uint32_t v[3];
    if (three(s, '.', v)) {
        // 1.2.3 becomes 0x01020003.
        if (v[0] > 0xFF || v[1] > 0xFF || v[2] > 0xFFFF) return false;
        *out = (v[0] << 24) | (v[1] << 16) | v[2];
        return true;
    }
    return s.find('.') == std::string::npos && parse_u32(s, out);
}

bool parse_date(const std::string &s, uint32_t *out)
{
    uint32_t v[3];
    if (three(s, '/', v) || three(s, '-', v)) {
        // 2024-05-17 becomes 0x07E80511.
        if (v[0] > 0xFFFF || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return false;
        *out = (v[0] << 16) | (v[1] << 8) | v[2];
        return true;
    }
    return s.find_first_of("/-") == std::string::npos && parse_u32(s, out);
}

} // namespace mkimg
