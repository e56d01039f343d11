// The daemon's device configuration: the one key = value store of the
// configuration file (setting CAMLINK_KOVREL_CONF, /kovrel.conf on the module),
// loaded once at start-up and read without a lock afterwards.
#ifndef CAMLINK_CCL_H
#define CAMLINK_CCL_H

#include "kvstore.h"

extern kv_store ccl_store;
extern int ccl_pair_count;
// The store record as CclInit left it after its walk: a copy of it walks from
// the least key on a position of its own (one copy per parameter list).
extern kv_store ccl_snapshot;

// Loads the configuration file; a missing file leaves an empty store. 0.
int CclInit();
// The value of key, or null.
const char *CclGet(const char *key);
// The number of pairs CclInit counted.
int CclCount();
// Releases the store; 0.
int CclRelease();
// Replaces the WifiChannel line of the file with the channel and reloads; 0.
int CclSetWifiChannel(int channel);

#endif
