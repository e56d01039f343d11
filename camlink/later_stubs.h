// Modules of the daemon that are not written yet: flight-controller serial
// link, camera JSON client start, MAC binding, factory test supervisor.
// later_stubs.cpp holds minimal weak stand-ins with these names.
#ifndef CAMLINK_LATER_STUBS_H
#define CAMLINK_LATER_STUBS_H

#include <cstdint>

// Flight-controller serial link.
int fc_link_start(void);
void fc_request_capabilities(void);

// Camera JSON client.
void k47_json_init(void);

// MAC binding.
int set_mac_bind(int sock);
int set_mac_bind_repeater(uint32_t a, uint32_t b);
int save_macaddr(const char *mac);
void bind_macaddr_from_table(void);
void clear_mac_bind(void);
void clear_mac_bind_table(void);

// Factory test supervisor (thread body).
void *testmode_thread(void *arg);

#endif
