// A recording double of the MAC binding for test programs that run the
// handlers and the phone server in process (through camlink_seams.h): it
// stores nothing and runs no command, it records each call and answers
// set_mac_bind and set_mac_bind_repeater with the results given. The
// definitions are weak, so that a test program may define some of these
// operations itself; linked before camlink_core, they keep the real module
// (camlink/macbind.cpp) out of such a program.
#include "macbind.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The phone server's threads call the double until the process ends (the
// in-process server is never stopped): its storage is never destroyed, so
// that no static destructor at exit runs under a thread still recording.
std::mutex g_lock;   // trivially destructible
std::vector<std::string> &g_calls = *new std::vector<std::string>;   // "name(arguments)"
std::vector<int> &g_results = *new std::vector<int>;   // next results of set_mac_bind / set_mac_bind_repeater

void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char *fmt, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(g_lock);
    g_calls.push_back(buf);
}

int result(int otherwise)
{
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_results.empty()) return otherwise;
    int r = g_results.front();
    g_results.erase(g_results.begin());
    return r;
}

} // namespace

__attribute__((weak)) int set_mac_bind(int sock)
{
    record("set_mac_bind");
    return result(sock < 0 ? -1 : 0);
}
__attribute__((weak)) int set_mac_bind_repeater(uint32_t a, uint32_t b)
{
    record("set_mac_bind_repeater(0x%08x,0x%08x)", (unsigned)a, (unsigned)b);
    return result(0);
}
__attribute__((weak)) int save_macaddr(const char *mac) { return mac ? 0 : -1; }
__attribute__((weak)) void bind_macaddr_from_table(void) { record("bind_macaddr_from_table"); }
__attribute__((weak)) void clear_mac_bind(void) { record("clear_mac_bind"); }
__attribute__((weak)) void clear_mac_bind_table(void) { record("clear_mac_bind_table"); }

std::vector<std::string> macbind_standin_calls(bool clear)
{
    std::lock_guard<std::mutex> lk(g_lock);
    std::vector<std::string> v = g_calls;
    if (clear) g_calls.clear();
    return v;
}

void macbind_standin_results(const std::vector<int> &results)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_results = results;
}
