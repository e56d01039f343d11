// nanddrv_mkfill SIZE FILE: SIZE bytes of deterministic pseudo-random data
// (a large root file system stand-in for the programming benchmark).
#include "cli_args.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Fills a file with the output of a 32-bit xorshift generator, chunk by chunk; since the state
// runs on between chunks, a shorter file is a prefix of a longer one.
int main(int argc, char **argv)
{
    const char *usage = "usage: nanddrv_mkfill SIZE FILE\n"
                        "Writes SIZE bytes (decimal or 0x) of deterministic pseudo-random data to FILE.\n";
    if (argc == 2 && cli::is_help(argv[1])) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    long long size = 0;
    if (!cli::parse_long(argv[1], 0, 1LL << 40, &size))
        return cli::bad_value("nanddrv_mkfill", "SIZE", argv[1], "bytes, 0 to 2^40");
    std::FILE *f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 2;
    }
    std::vector<uint8_t> buf(1 << 16);
    // The seed must not be zero, because shifts and XORs would then yield zero for ever.
    uint32_t x = 0x9E3779B9u;
    for (long long done = 0; done < size;) {
        // The last chunk may be short: 70000 bytes go out as 65536 and then 4464.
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
    // Buffered data may be written only at this point, so a failed close also counts as an error.
    return std::fclose(f) == 0 ? 0 : 2;
}
