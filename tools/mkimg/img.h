// The 256-byte image header in front of every firmware image the programmer
// links in, and the standard CRC-32 that seals its payload.
#ifndef TOOLS_MKIMG_IMG_H
#define TOOLS_MKIMG_IMG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mkimg {

constexpr uint32_t kHeaderSize = 256;
constexpr uint32_t kImgMagic = 0xA324EB90u;

struct Header {
    uint32_t Crc32 = 0;    // CRC-32 of the ImgLen payload bytes after the header
    uint32_t VerNum = 0;   // major 31-24, minor 23-16, patch 15-0
    uint32_t VerDate = 0;  // year 31-16, month 15-8, day 7-0
    uint32_t ImgLen = 0;   // payload bytes, header excluded
    uint32_t MemAddr = 0;  // load address
    uint32_t Flag = 0;
    uint32_t Magic = kImgMagic;
};

// Reflected polynomial 0xEDB88320, initial value and final XOR all ones.
uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0);

// The 256 header bytes, little-endian words, reserved words zero.
std::vector<uint8_t> encode(const Header &h);
// Reads the header from the first 256 bytes; false when there are fewer.
bool decode(const std::vector<uint8_t> &blob, Header *h);

// Parse helpers; each returns false on bad text.
bool parse_u32(const std::string &s, uint32_t *out);
bool parse_version(const std::string &s, uint32_t *out);  // M.m.p or a number
bool parse_date(const std::string &s, uint32_t *out);     // YYYY/MM/DD, YYYY-MM-DD or a number

} // namespace mkimg

#endif
