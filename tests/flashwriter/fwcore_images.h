// Image blobs for the programmer's tests: a valid image header in front of a
// payload, and device-tree blobs.
#ifndef FWCORE_IMAGES_H
#define FWCORE_IMAGES_H

#include "ZelkNonOS_FwProg.h"
#include "ZelkSys.h"

#include <cstdint>
#include <cstring>
#include <vector>

// The standard CRC-32 computed bit by bit, independent of the program's
// table-driven one.
inline uint32_t RefCrc32(const uint8_t *p, size_t n)
{
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        r ^= p[i];
        for (int b = 0; b < 8; b++)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

// An image blob: header, payload of ImgLen bytes, then Pad bytes.
struct TestImage {
    std::vector<uint8_t> blob;
    ZELK_IMG_HEADER *hdr() { return reinterpret_cast<ZELK_IMG_HEADER *>(blob.data()); }
    uint8_t *data() { return blob.data(); }
    uint32_t len() const { return static_cast<uint32_t>(blob.size()); }
    uint32_t addr() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blob.data())); }
};

inline TestImage MakeImage(uint32_t ImgLen, uint8_t Seed = 1, uint32_t Pad = 0)
{
    TestImage img;
    img.blob.assign(IMG_HEADER_SIZE + ImgLen + Pad, 0);
    for (uint32_t i = 0; i < ImgLen; i++)
        img.blob[IMG_HEADER_SIZE + i] = static_cast<uint8_t>(i * 13 + Seed);
    ZELK_IMG_HEADER *h = img.hdr();
    h->VerNum = 0x01020003u;
    h->VerDate = (2026u << 16) | (12u << 8) | 18u;
    h->ImgLen = ImgLen;
    h->MemAddr = 0xA0001000u;
    h->Flag = 0x35u;
    h->Magic = IMG_HEADER_MAGIC;
    h->Crc32 = RefCrc32(img.blob.data() + IMG_HEADER_SIZE, ImgLen);
    return img;
}

// A device-tree blob: image header (only ImgLen is used), then a flattened
// device tree with the given version.
inline TestImage MakeDtb(uint32_t ImgLen, uint32_t Version, uint32_t Pad = 0)
{
    TestImage img = MakeImage(ImgLen, 7, Pad);
    uint8_t *p = img.blob.data() + IMG_HEADER_SIZE;
    const uint8_t magic[4] = {0xD0, 0x0D, 0xFE, 0xED};
    std::memcpy(p, magic, 4);
    p[0x14] = static_cast<uint8_t>(Version >> 24);
    p[0x15] = static_cast<uint8_t>(Version >> 16);
    p[0x16] = static_cast<uint8_t>(Version >> 8);
    p[0x17] = static_cast<uint8_t>(Version);
    img.hdr()->Magic = 0;  // not examined
    img.hdr()->Crc32 = 0;
    return img;
}

inline void SetDtb(TestImage *dtb)
{
    if (dtb) {
        DtbImageBegin = dtb->addr();
        DtbImageEnd = dtb->addr() + dtb->len();
    } else {
        DtbImageBegin = DtbImageEnd = 0;
    }
}

#endif
