// INI-style profile reader; see kovrelprofile.h.
//
// The precondition checks of the trim helpers must stay active in every build
// type, so NDEBUG is lifted before <cassert> comes in.
#undef NDEBUG
#include "kovrelprofile.h"

#include "settings.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const int kLineSize = 100;    // one read: at most 99 characters
const int kKeySize = 32;      // at most 31 characters of a line's key
const int kHeaderSize = 32;   // "[" + at most 29 characters + "]"

bool is_white(char c)
{
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // above 127 can have.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

char *l_trim(char *szOutput, const char *szInput)
{
    assert(szInput != NULL);
    assert(szOutput != NULL);
    assert(szOutput != szInput);
    while (*szInput != '\0' && is_white(*szInput)) ++szInput;
    return std::strcpy(szOutput, szInput);
}

char *r_trim(char *szOutput, const char *szInput)
{
    assert(szInput != NULL);
    assert(szOutput != NULL);
    assert(szOutput != szInput);
    std::strcpy(szOutput, szInput);
    char *p = szOutput + std::strlen(szOutput);
    while (p > szOutput && is_white(p[-1])) --p;
    *p = '\0';
    return szOutput;
}

// Trims the front while copying, then cuts the end in place; an all-white input is already empty
// after l_trim, so the loop stops at once.
char *a_trim(char *szOutput, const char *szInput)
{
    assert(szInput != NULL);
    assert(szOutput != NULL);
    assert(szOutput != szInput);
    l_trim(szOutput, szInput);
    char *p = szOutput + std::strlen(szOutput);
    while (p > szOutput && is_white(p[-1])) --p;
    *p = '\0';
    return szOutput;
}

// Reads the file once from the top: lines are skipped until the header matches, then the first
// line with the key decides the result.
int get_profile_string(const char *path, const char *section, const char *key, char *out)
{
    if (path == nullptr || section == nullptr || key == nullptr || out == nullptr) return -1;

    FILE *fp = std::fopen(path, "r");
    if (fp == nullptr) {
        std::printf("openfile [%s] error [%s]\n", path, std::strerror(errno));
        return -1;
    }

    // A name too long for the header could only be matched by its prefix:
    // such a section is never found.
    char header[kHeaderSize];
    int hlen = std::snprintf(header, sizeof header, "[%s]", section);
    // A 29-character section gives hlen 31 and just fits; 30 characters give 32 and are refused.
    if (hlen < 0 || hlen >= kHeaderSize) {
        std::fclose(fp);
        return -1;
    }

    char raw[kLineSize];
    char line[kLineSize];
    bool in_section = false;
    // A line over 99 characters arrives in pieces, and each piece is handled as a line of its own.
    while (std::fgets(raw, sizeof raw, fp) != nullptr) {
        l_trim(line, raw);
        if (line[0] == '\0') continue;

        if (!in_section) {
            // hlen covers the closing bracket, so "[ab]" does not match "[abc]", while text after
            // the bracket is ignored.
            if (line[0] == '[' && std::strncmp(line, header, (size_t)hlen) == 0) in_section = true;
            continue;
        }

        if (line[0] == '#') continue;
        // The next header ends the search, so a later section of the same name is not read.
        if (line[0] == '[') break;
        const char *eq = std::strchr(line, '=');
        if (eq == nullptr) continue;

        char name[kKeySize];
        // The name stops at the first of these characters: "rate = 5" gives n = 4 and "rate".
        size_t n = std::strcspn(line, "= \t|^");
        if (n > kKeySize - 1) n = kKeySize - 1;
        std::memcpy(name, line, n);
        name[n] = '\0';
        if (std::strcmp(name, key) != 0) continue;

        char value[kLineSize];
        std::strcpy(value, eq + 1);
        size_t vlen = std::strlen(value);
        if (vlen > 0 && value[vlen - 1] == '\n') value[--vlen] = '\0';
        // With nothing after the '=', out keeps the caller's text, so it must hold a terminated
        // string before the call.
        if (vlen > 0) std::strcpy(out, value);

        char trimmed[kLineSize];
        // a_trim requires two different buffers, hence the detour through value and trimmed.
        std::strncpy(value, out, sizeof value - 1);
        value[sizeof value - 1] = '\0';
        a_trim(trimmed, value);
        if (trimmed[0] != '\0') std::strcpy(out, trimmed);
        std::fclose(fp);
        return 0;
    }

    std::fclose(fp);
    return -1;
}

int get_default_profile_string(const char *key, char *out)
{
    return get_profile_string(cl_setting("CAMLINK_KOVREL_CONF"), "kovrel", key, out);
}
