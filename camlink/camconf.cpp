// Camera settings file; see camconf.h.
#include "camconf.h"

#include "cmdrun.h"
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *conf_path()
{
    return cl_setting("CAMLINK_CAM_CONF");
}

// The value of a line: a decimal number from the second character after the
// key (the one right after it, the "=", is skipped whatever it is); 0 without
// digits, and 0 when the line ends right after the key (nothing past the
// line is ever read).
long line_value(const char *key_end)
{
    if (*key_end == '\0') return 0;
    return std::strtol(key_end + 1, nullptr, 10);
}

bool in_table(const char *key, long v)
{
    if (v < 0 || v > 7) return false;
    if (std::strcmp(key, "resolution") == 0) return json_video_resolution_text((int)v) != nullptr;
    if (std::strcmp(key, "colstyle") == 0) return json_color_style_text((int)v) != nullptr;
    return json_white_balance_text((int)v) != nullptr;
}

// The command's wait status (0 when it succeeded).
int run(const std::string &cmd)
{
    return cl_system(cmd.c_str());
}

} // namespace

int load_camera_config(JsonSessionRecord *session)
{
    (void)session;
    const char *path = conf_path();
    FILE *f = std::fopen(path, "re");
    if (!f) {
        std::fprintf(stderr, "Could not open config file: %s\n", path);
        return -1;
    }
    // A longer line arrives in pieces of at most 49 characters, each a line
    // of its own.
    char line[50];
    static const char *const kKeys[] = {"colstyle", "resolution", "wblance"};
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
        const char *key = nullptr;
        const char *at = nullptr;
        for (const char *k : kKeys) {
            at = std::strstr(line, k);
            if (at) {
                key = k;
                break;
            }
        }
        if (!key) continue;
        long v = line_value(at + std::strlen(key));
        if (!in_table(key, v)) {
            // Such a value could never be asked of the camera or reported.
            std::fprintf(stderr, "%s(line=%d):%s value %ld ignored!\n", __func__, __LINE__, key, v);
            continue;
        }
        if (key == kKeys[0]) {
            CameraSettings.conf_color_style.store((int)v);
            json_set_color_style((int)v);
            usleep(5000);
        } else if (key == kKeys[1]) {
            CameraSettings.conf_resolution.store((int)v);
        } else {
            CameraSettings.conf_white_balance.store((int)v);
            json_set_white_balance((int)v);
            usleep(5000);
        }
    }
    std::fclose(f);
    return 0;
}

int save_camera_config(JsonSessionRecord *session)
{
    if (!session) return -1;
    const struct {
        const char *key;
        int value;
    } lines[] = {
        {"resolution", CameraSettings.conf_resolution.load()},
        {"colstyle", CameraSettings.conf_color_style.load()},
        {"wblance", CameraSettings.conf_white_balance.load()},
    };
    bool any = false;
    for (const auto &l : lines) any = any || l.value != 0;
    if (!any) return remove_camera_config();

    // The new file is written beside the old one and moved over it: a
    // crash or a failed write leaves the old file or the new one, never a
    // part of either.
    const std::string path = cl_shell_word(conf_path());
    const std::string tmp = cl_shell_word((std::string(conf_path()) + ".new").c_str());
    run("rm -f " + tmp);
    bool written = true;
    for (const auto &l : lines) {
        if (l.value == 0) continue;
        char kv[48];
        std::snprintf(kv, sizeof kv, "%s=%d", l.key, l.value);
        if (run("echo " + std::string(kv) + " >> " + tmp) != 0) {
            written = false;
            break;
        }
    }
    if (!written || run("mv -f " + tmp + " " + path) != 0) {
        std::fprintf(stderr, "%s(line=%d):%s not written, the old file stays!\n", __func__, __LINE__, conf_path());
        run("rm -f " + tmp);
        return -1;
    }
    return 0;
}

int remove_camera_config(void)
{
    run("rm " + cl_shell_word(conf_path()));
    return 0;
}
