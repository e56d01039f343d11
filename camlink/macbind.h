// MAC binding: the bound-MAC file and the firewall rules built from it.
#ifndef CAMLINK_MACBIND_H
#define CAMLINK_MACBIND_H

#include <cstdint>

int set_mac_bind(int sock);
int set_mac_bind_repeater(uint32_t a, uint32_t b);
int save_macaddr(const char *mac);
void bind_macaddr_from_table(void);
void clear_mac_bind(void);
void clear_mac_bind_table(void);

#endif
