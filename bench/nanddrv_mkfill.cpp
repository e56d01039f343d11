// nanddrv_mkfill SIZE FILE: SIZE bytes of deterministic pseudo-random data
// (a large root file system stand-in for the programming benchmark).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: nanddrv_mkfill SIZE FILE\n");
        return 2;
    }
    unsigned long long size = std::strtoull(argv[1], nullptr, 0);
    std::FILE *f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 2;
    }
    std::vector<uint8_t> buf(1 << 16);
    uint32_t x = 0x9E3779B9u;
    for (unsigned long long done = 0; done < size;) {
        size_t n = size - done < buf.size() ? size_t(size - done) : buf.size();
        for (size_t i = 0; i < n; i++) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            buf[i] = uint8_t(x);
        }
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::perror(argv[2]);
            return 2;
        }
        done += n;
    }
    return std::fclose(f) == 0 ? 0 : 2;
}
