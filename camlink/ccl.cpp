// The daemon's device configuration; see ccl.h.
#include "ccl.h"

#include "cmdrun.h"
#include "settings.h"

#include <cstdio>
#include <cstring>
#include <string>

kv_store ccl_store;
int ccl_pair_count;
kv_store ccl_snapshot;

namespace {

const char *conf_path()
{
    return cl_setting("CAMLINK_KOVREL_CONF");
}

const char *or_null(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// A file whose last line has no line feed would have the appended line run
// into that line (and lose both pairs): give it its line feed first.
void end_with_line_feed(const char *path)
{
    FILE *f = std::fopen(path, "rb+e");
    if (f == nullptr) return;
    if (std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) != '\n') {
        std::fseek(f, 0, SEEK_END);
        std::fputc('\n', f);
    }
    std::fclose(f);
}

} // namespace

int CclInit()
{
    std::memset(&ccl_store, 0, sizeof ccl_store);
    ccl_pair_count = 0;
    ccl_store.comment_char = '#';
    ccl_store.separator_char = '=';
    ccl_store.quote_char = '"';

    // A missing file leaves an empty store; the daemon runs on without one.
    kv_store_load(&ccl_store, conf_path());

    for (kv_pair *p = kv_store_next(&ccl_store); p != nullptr; p = kv_store_next(&ccl_store)) {
        ccl_pair_count++;
        std::printf("%s(line=%d):(%s,%s)\n", __func__, __LINE__, p->key, p->value);
    }

    // The walk stands past the largest pair: a copy walks from the least.
    ccl_snapshot = ccl_store;

    const char *v = CclGet("ModelName");
    const char *v1 = kv_store_get(&ccl_store, "ModelName");
    std::printf("%s(line=%d):keyvalue=%s,keyvalue1=%s\n", __func__, __LINE__, or_null(v), or_null(v1));
    return 0;
}

const char *CclGet(const char *key)
{
    return kv_store_get(&ccl_store, key);
}

int CclCount()
{
    return ccl_pair_count;
}

int CclRelease()
{
    kv_store_release(&ccl_store);
    return 0;
}

int CclSetWifiChannel(int channel)
{
    const std::string path = cl_shell_word(conf_path());
    std::string cmd = "/bin/sed -i '/WifiChannel/d' " + path;
    run_shell_quiet(cmd.c_str());
    end_with_line_feed(conf_path());

    char echo[48];
    std::snprintf(echo, sizeof echo, "/bin/echo WifiChannel=%d", channel);
    cmd = std::string(echo) + " >> " + path;
    run_shell_quiet(cmd.c_str());

    CclRelease();
    CclInit();
    return 0;
}
