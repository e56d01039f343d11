// Small helpers of the configuration store tests: a private temporary folder,
// files written into it, and a store walk as a list.
#ifndef TESTS_CAMLINK_KVSTORE_TEST_UTIL_H
#define TESTS_CAMLINK_KVSTORE_TEST_UTIL_H

#include "kvstore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kvtest {

using pairs = std::vector<std::pair<std::string, std::string>>;

// A folder of its own under TMPDIR (or /tmp), removed with its files.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/kvstore_test.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~temp_dir()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name, const std::string &content) const
    {
        std::string p = path + "/" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return p;
    }
    std::string read(const std::string &p) const
    {
        std::string s;
        FILE *f = std::fopen(p.c_str(), "rb");
        if (f == nullptr) return "<missing>";
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        std::fclose(f);
        return s;
    }
};

// One lap of the walk, up to the null that ends it.
inline pairs walk(kv_store *s)
{
    pairs out;
    for (kv_pair *p = kv_store_next(s); p != nullptr; p = kv_store_next(s)) out.emplace_back(p->key, p->value);
    return out;
}

// A store with the usual characters: # comments, = separator, " quotes.
inline kv_store conf_store()
{
    kv_store s{};
    s.comment_char = '#';
    s.separator_char = '=';
    s.quote_char = '"';
    return s;
}

// Replaces every occurrence of from in s.
inline std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
    return s;
}

} // namespace kvtest

#endif
