// Option values of the project's command-line tools (simulators, fake command
// runner, image tools, benchmarks): a number is taken only when the whole text
// is one, in range; a tool refuses anything else with one clear line on
// standard error, "PROG: bad value for OPTION: 'TEXT' (WHAT)", and exit status 2.
#ifndef TOOLS_CLI_CLI_ARGS_H
#define TOOLS_CLI_CLI_ARGS_H

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace cli {

// -h or --help.
inline bool is_help(const std::string &arg) { return arg == "-h" || arg == "--help"; }

// Whether arg is one of these option names.
inline bool one_of(const std::string &arg, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (arg == n) return true;
    return false;
}

// An IPv4 address in dotted text.
inline bool is_ipv4(const std::string &text)
{
    in_addr ip{};
    return inet_pton(AF_INET, text.c_str(), &ip) == 1;
}

// A whole number in [lo, hi]: decimal, or hexadecimal with 0x.
inline bool parse_long(const std::string &text, long long lo, long long hi, long long *out)
{
    if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
    errno = 0;
    char *end = nullptr;
    int base = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
    long long v = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A finite decimal number in [lo, hi].
inline bool parse_double(const std::string &text, double lo, double hi, double *out)
{
    if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Prints the refusal line; returns the exit status to end with (2).
inline int bad_value(const char *prog, const std::string &option, const std::string &text, const char *what)
{
    std::fprintf(stderr, "%s: bad value for %s: '%s' (%s)\n", prog, option.c_str(), text.c_str(), what);
    return 2;
}

// The same for an option given without its value.
inline int needs_value(const char *prog, const std::string &option)
{
    std::fprintf(stderr, "%s: %s needs a value (--help lists the options)\n", prog, option.c_str());
    return 2;
}

// An option the tool does not know.
inline int unknown_option(const char *prog, const std::string &option)
{
    std::fprintf(stderr, "%s: unknown option %s (--help lists the options)\n", prog, option.c_str());
    return 2;
}

// The same followed by the tool's usage text, usage(stderr, argv0).
inline int unknown_option(const char *prog, const std::string &option, void (*usage)(std::FILE *, const char *),
                          const char *argv0)
{
    unknown_option(prog, option);
    usage(stderr, argv0);
    return 2;
}

} // namespace cli

#endif
