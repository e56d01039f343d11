// mksample NAME FILE: writes the payload of one small sample image (bst, bld,
// pba, sys, dsp, rom, lnx, dtb; the root file system is a real one, made by
// cmake/sample_rfs.cmake), so that the programmer has something to
// write out of the box. The payloads are deterministic pseudo-random bytes
// behind a short text tag; the device tree is a minimal flattened device
// tree (magic 0xD00DFEED, version 17).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample { const char *name; uint32_t size; };
const Sample kSamples[] = {
    {"bst", 1792},   {"bld", 24576}, {"pba", 16384}, {"sys", 163840}, {"dsp", 40960},
    {"rom", 20480},  {"lnx", 307200}, {"dtb", 0},
};

void put_be32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    b[off] = v >> 24; b[off + 1] = (v >> 16) & 0xFF; b[off + 2] = (v >> 8) & 0xFF; b[off + 3] = v & 0xFF;
}

void push_be32(std::vector<uint8_t> &b, uint32_t v)
{
    b.resize(b.size() + 4);
    put_be32(b, b.size() - 4, v);
}

void push_str(std::vector<uint8_t> &b, const char *s)
{
    size_t n = std::strlen(s) + 1;
    b.insert(b.end(), s, s + n);
    while (b.size() % 4) b.push_back(0);
}

// A flattened device tree: root node with a model property, no memory reserve.
std::vector<uint8_t> device_tree()
{
    const char model[] = "sample camera module";
    std::vector<uint8_t> strings;
    push_str(strings, "model");
    std::vector<uint8_t> st;
    push_be32(st, 1);                    // FDT_BEGIN_NODE
    push_str(st, "");                    // root
    push_be32(st, 3);                    // FDT_PROP
    push_be32(st, sizeof model);
    push_be32(st, 0);                    // name offset of "model"
    push_str(st, model);
    push_be32(st, 2);                    // FDT_END_NODE
    push_be32(st, 9);                    // FDT_END

    const uint32_t hdr = 40, rsv = 16;
    std::vector<uint8_t> b(hdr + rsv, 0);
    b.insert(b.end(), st.begin(), st.end());
    const uint32_t off_strings = static_cast<uint32_t>(b.size());
    b.insert(b.end(), strings.begin(), strings.end());
    put_be32(b, 0, 0xD00DFEED);          // magic
    put_be32(b, 4, static_cast<uint32_t>(b.size()));
    put_be32(b, 8, hdr + rsv);           // off_dt_struct
    put_be32(b, 12, off_strings);        // off_dt_strings
    put_be32(b, 16, hdr);                // off_mem_rsvmap
    put_be32(b, 20, 17);                 // version
    put_be32(b, 24, 16);                 // last_comp_version
    put_be32(b, 28, 0);                  // boot_cpuid_phys
    put_be32(b, 32, static_cast<uint32_t>(strings.size()));
    put_be32(b, 36, static_cast<uint32_t>(st.size()));
    return b;
}

std::vector<uint8_t> filler(const char *name, uint32_t size)
{
    std::vector<uint8_t> b(size);
    uint32_t x = 2166136261u;
    for (const char *p = name; *p; p++) x = (x ^ static_cast<uint8_t>(*p)) * 16777619u;
    for (uint32_t i = 0; i < size; i++) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        b[i] = static_cast<uint8_t>(x);
    }
    std::string tag = std::string("sample ") + name + " image\n";
    std::memcpy(b.data(), tag.data(), tag.size() < size ? tag.size() : size);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: mksample NAME FILE   (NAME: bst bld pba sys dsp rom lnx dtb)\n"
                        "Writes the sample payload bytes of image NAME to FILE (the build wraps them with mkimg).\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    for (const Sample &s : kSamples) {
        if (std::strcmp(argv[1], s.name) != 0) continue;
        std::vector<uint8_t> b = s.size ? filler(s.name, s.size) : device_tree();
        std::FILE *f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "mksample: cannot write %s\n", argv[2]);
            return 2;
        }
        return 0;
    }
    std::fprintf(stderr, "mksample: unknown image %s (NAME: bst bld pba sys dsp rom lnx dtb)\n", argv[1]);
    return 2;
}
