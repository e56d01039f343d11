// Minimal stand-ins of daemon modules that are not written yet. They are weak,
// so the real module's definitions take their place when it lands.
#include "later_stubs.h"

#include "settings.h"

#include <unistd.h>

// Flight-controller serial link: the port is not opened, nothing is sent.
__attribute__((weak)) int fc_link_start(void) { return -1; }
__attribute__((weak)) void fc_request_capabilities(void) {}

// Camera JSON client: no session is started.
__attribute__((weak)) void k47_json_init(void) {}

// MAC binding: nothing is stored and the firewall is left alone.
__attribute__((weak)) int set_mac_bind(int sock) { return sock == 0 ? -1 : 0; }
__attribute__((weak)) int set_mac_bind_repeater(uint32_t, uint32_t) { return 0; }
__attribute__((weak)) int save_macaddr(const char *mac) { return mac ? 0 : -1; }
__attribute__((weak)) void bind_macaddr_from_table(void) {}
__attribute__((weak)) void clear_mac_bind(void) {}
__attribute__((weak)) void clear_mac_bind_table(void) {}

// Factory test supervisor: ends at once without the marker file; the test
// mode itself is not there yet.
__attribute__((weak)) void *testmode_thread(void *)
{
    if (access(cl_setting("CAMLINK_TESTMODE_MARKER"), F_OK) != 0) return nullptr;
    return nullptr;
}
