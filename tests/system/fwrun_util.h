// Helpers of the fwrun system tests: run a built program, read files, look
// symbols up in an ELF file.
#ifndef TESTS_SYSTEM_FWRUN_UTIL_H
#define TESTS_SYSTEM_FWRUN_UTIL_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fwtest {

inline std::string build_path(const std::string &rel) { return std::string(BUILD_DIR) + "/" + rel; }

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path)
{
    std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return b.at(off) | (b.at(off + 1) << 8) | (b.at(off + 2) << 16) | (static_cast<uint32_t>(b.at(off + 3)) << 24);
}

// A fresh folder for one test's files.
inline std::string temp_dir()
{
    char tmpl[] = "/tmp/fwrun-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

inline void remove_dir(const std::string &dir)
{
    if (dir.rfind("/tmp/fwrun-test-", 0) == 0) std::system(("rm -rf '" + dir + "'").c_str());
}

struct Result {
    int status = -1;      // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// Runs a shell command line with standard output and error captured.
inline Result run(const std::string &cmdline, const std::string &dir)
{
    Result r;
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    int st = std::system(("(" + cmdline + ") >" + out + " 2>" + err + " </dev/null").c_str());
    r.status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

// The "name 0xvalue" lines of fwrun --state.
inline std::map<std::string, uint32_t> read_state(const std::string &path)
{
    std::map<std::string, uint32_t> m;
    std::istringstream in(read_text(path));
    std::string name, value;
    while (in >> name >> value) m[name] = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    return m;
}

// Symbol values of a 32-bit little-endian ELF file; empty when unreadable.
inline std::map<std::string, uint32_t> elf_symbols(const std::string &path)
{
    std::map<std::string, uint32_t> syms;
    std::vector<uint8_t> f = read_bytes(path);
    if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0 || f[4] != 1) return syms;
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(f.at(o) | (f.at(o + 1) << 8)); };
    const uint32_t shoff = le32(f, 32), shentsize = u16(46), shnum = u16(48);
    for (uint32_t i = 0; i < shnum; i++) {
        const size_t sh = shoff + i * shentsize;
        if (le32(f, sh + 4) != 2) continue;                       // SHT_SYMTAB
        const uint32_t off = le32(f, sh + 16), size = le32(f, sh + 20), link = le32(f, sh + 24);
        const uint32_t stroff = le32(f, shoff + link * shentsize + 16);
        for (uint32_t s = off; s + 16 <= off + size; s += 16) {
            const char *name = reinterpret_cast<const char *>(&f.at(stroff + le32(f, s)));
            if (*name) syms[name] = le32(f, s + 4);
        }
    }
    return syms;
}

} // namespace fwtest

#endif
