// Minimal stand-ins of daemon modules that are not written yet: the MAC
// binding and the factory test supervisor. They are weak only so that a
// module's own file can be added before its stand-ins are taken out; each
// module removes its stand-ins from here when it lands.
//
// The MAC binding stand-ins keep a record of the calls they took, which the
// tests read through tests/support/camlink_seams.h.
#include "macbind.h"
#include "testmode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_standin_lock;
std::vector<std::string> g_macbind_calls;  // "name(arguments)"
std::vector<int> g_macbind_results;        // next results of set_mac_bind / set_mac_bind_repeater

std::string format(const char *fmt, va_list ap)
{
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

} // namespace

// --- MAC binding: nothing is stored and the firewall is left alone --------------
namespace {

void macbind_call(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void macbind_call(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string call = format(fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(g_standin_lock);
    g_macbind_calls.push_back(call);
}

int macbind_result(int otherwise)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    if (g_macbind_results.empty()) return otherwise;
    int r = g_macbind_results.front();
    g_macbind_results.erase(g_macbind_results.begin());
    return r;
}

} // namespace

__attribute__((weak)) int set_mac_bind(int sock)
{
    macbind_call("set_mac_bind");
    return macbind_result(sock < 0 ? -1 : 0);
}
__attribute__((weak)) int set_mac_bind_repeater(uint32_t a, uint32_t b)
{
    macbind_call("set_mac_bind_repeater(0x%08x,0x%08x)", (unsigned)a, (unsigned)b);
    return macbind_result(0);
}
__attribute__((weak)) int save_macaddr(const char *mac) { return mac ? 0 : -1; }
__attribute__((weak)) void bind_macaddr_from_table(void) { macbind_call("bind_macaddr_from_table"); }
__attribute__((weak)) void clear_mac_bind(void) { macbind_call("clear_mac_bind"); }
__attribute__((weak)) void clear_mac_bind_table(void) { macbind_call("clear_mac_bind_table"); }

// The calls the MAC binding stand-ins took, oldest first; clear empties the
// record. Results set here answer the next set_mac_bind and
// set_mac_bind_repeater calls in order (then 0, or -1 without a phone).
std::vector<std::string> macbind_standin_calls(bool clear)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    std::vector<std::string> v = g_macbind_calls;
    if (clear) g_macbind_calls.clear();
    return v;
}
void macbind_standin_results(const std::vector<int> &results)
{
    std::lock_guard<std::mutex> lk(g_standin_lock);
    g_macbind_results = results;
}

// --- factory test supervisor: ends at once --------------------------------------
__attribute__((weak)) void *testmode_thread(void *) { return nullptr; }
