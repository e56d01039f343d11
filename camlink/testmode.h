// Factory test mode: text commands on the serial port while the test marker
// file exists.
#ifndef CAMLINK_TESTMODE_H
#define CAMLINK_TESTMODE_H

// Test supervisor (thread body): ends at once without the marker file.
void *testmode_thread(void *arg);

#endif
