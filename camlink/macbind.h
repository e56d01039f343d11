// MAC binding: the bound-MAC file and the firewall rules built from it.
//
// The file (setting CAMLINK_MACSET) holds MAC address texts joined by ";" on
// one line; the daemon always leaves exactly one, the newest. Applying it
// gives INPUT an ACCEPT rule for 127.0.0.1 and one per stored address, then
// the policy DROP; clearing flushes the rules and opens INPUT again.
//
// A MAC address reaches a firewall command only after check_macaddr_text has
// accepted it, and every firewall command runs from an argument vector,
// without a shell.
#ifndef CAMLINK_MACBIND_H
#define CAMLINK_MACBIND_H

#include <cstdint>

struct arpreq;

// 0 when text is a MAC address text: exactly six two-digit hexadecimal
// numbers joined by ':' (17 characters, either letter case). Anything else
// gives -1 and a line on standard error naming the source.
int check_macaddr_text(const char *text, const char *source);

// Looks up the MAC address of the peer of a connected socket in the ARP
// table of the Wi-Fi interface and stores it with save_macaddr; the firewall
// is not touched. 0, or -1 when there is no socket, no peer address, no
// complete ARP entry, or storing fails.
int set_mac_bind(int sock);
// A repeater's address from two 32-bit parameter patterns: bytes 0-3 from a
// (least significant first), bytes 4 and 5 from bits 16-23 and 24-31 of b.
int set_mac_bind_repeater(uint32_t a, uint32_t b);
// Stores the address as the only entry of the table: 0 when stored, already
// stored, or refused by the entry limit; -1 for no text, a text that is not
// a MAC address, an unreadable table or a failed write.
int save_macaddr(const char *mac);
// Rebuilds the firewall rules from the table.
void bind_macaddr_from_table(void);
// Flushes the rules and opens INPUT; the table stays.
void clear_mac_bind(void);
// Removes the table, flushes the rules and opens INPUT.
void clear_mac_bind_table(void);
// Prints the MAC address that the ARP table of the Wi-Fi interface holds for
// an IPv4 address in dotted text; 0, or -1 when there is none.
int set_mac_bind_ip(const char *ip);

// The ARP table query (SIOCGARP on sock); tests replace it.
extern int (*macbind_arp_query)(int sock, struct arpreq *req);

#endif
