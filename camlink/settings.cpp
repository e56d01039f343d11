/*
 * Finds settings by name in one table, where an environment variable goes before the built-in
 * default. Each lookup walks the table and asks the environment again, so nothing is cached and a
 * changed variable counts from the next call. cl_setting_int takes its text from cl_setting and
 * goes back to the table only when that text is not a number.
 */
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both lookups stop at the null name, so that row must stay last and new settings go above it.
const cl_setting_def cl_settings_table[] = {
    {"CAMLINK_KOVREL_CONF", "/kovrel.conf", "device configuration file"},
    {"CAMLINK_CAM_CONF", "/pref/cam.conf", "camera settings file"},
    {"CAMLINK_MACSET", "/tmp/macset.txt", "bound MAC addresses"},
    {"CAMLINK_TESTMODE_MARKER", "/tmp/SD0/picture/testmode.conf", "marker: factory test mode"},
    {"CAMLINK_AUTOREC_MARKER", "/tmp/SD0/picture/autorec.conf", "marker: repeat the record test"},
    {"CAMLINK_SD_VIDEO_DIR", "/tmp/SD0/picture/video", "SD-card folder of the recordings (emptied by the test mode)"},
    {"CAMLINK_SD_PHOTO_DIR", "/tmp/SD0/picture/big", "SD-card folder of the photos (emptied by the test mode)"},
    {"CAMLINK_HOSTAPD_CONF", "/tmp/hostapd.conf", "access point configuration read by hostapd"},
    {"CAMLINK_FC_TTY", "/dev/ttyS1", "flight-controller serial port (also the test-mode port)"},
    {"CAMLINK_PHONE_TCP_PORT", "8866", "phone MAVLink TCP port"},
    {"CAMLINK_PHONE_UDP_PORT", "8867", "phone stick UDP port"},
    {"CAMLINK_PHONE_BIND_IP", "0.0.0.0", "local IPv4 address of the phone TCP listen and stick UDP sockets"},
    {"CAMLINK_VIDEO_UDP_PORT", "8856", "phone video UDP port"},
    {"CAMLINK_VIDEO_DEFAULT_IP", "192.168.42.2", "video destination before any phone connects"},
    {"CAMLINK_CAMERA_HOST", "127.0.0.1", "camera JSON and IDR server address"},
    {"CAMLINK_CAMERA_JSON_PORT", "7878", "camera JSON server port"},
    {"CAMLINK_CAMERA_IDR_PORT", "8787", "camera IDR data server port"},
    {"CAMLINK_WIFI_IFACE", "wlan0", "Wi-Fi interface"},
    {"CAMLINK_WIFI_STARTUP_SCRIPT", "/usr/local/share/script/PX70/px70_startup.sh", "board Wi-Fi start-up script run by a Wi-Fi reset"},
    {"CAMLINK_WIFI_SECOND_MS", "1000", "length in ms of one second of the Wi-Fi wait's and the factory test mode's sleeps (tests shorten it)"},
    {"CAMLINK_CMD_RUNNER", "", "program that runs each shell command instead of /bin/sh (empty: /bin/sh)"},
    {"CAMLINK_CLOCK_FILE", "", "where clock settings go instead of the system clock (empty: settimeofday)"},
    {"CAMLINK_NETFIFO_SOCKET", "", "local socket of the net-fifo feed (empty: in-process feed only)"},
    {nullptr, nullptr, nullptr},
};

const char *cl_setting(const char *name)
{
    for (const cl_setting_def *d = cl_settings_table; d->name; ++d) {
        if (std::strcmp(d->name, name) == 0) {
            const char *v = std::getenv(d->name);
            // Only a missing variable gives the default: one that is set but empty returns "". The
            // pointer belongs to the environment or the table, so callers must not free it.
            return v ? v : d->def;
        }
    }
    std::fprintf(stderr, "%s(line=%d):unknown setting %s\n", __func__, __LINE__, name);
    return nullptr;
}

int cl_setting_int(const char *name)
{
    const char *v = cl_setting(name);
    // An unknown name or an empty value gives 0, not the default.
    if (!v || !*v) return 0;
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    // The whole text must be a number: "20ms" for CAMLINK_WIFI_SECOND_MS stops at the "m" and
    // gives the default 1000. A sign is accepted, so callers must check for negative values
    // themselves.
    if (*end != '\0') {
        for (const cl_setting_def *d = cl_settings_table; d->name; ++d)
            if (std::strcmp(d->name, name) == 0) return std::atoi(d->def);
        return 0;
    }
    return (int)n;
}
