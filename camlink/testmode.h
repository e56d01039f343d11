// Factory test mode: while the test marker file exists at start-up, the
// serial port (CAMLINK_FC_TTY) carries bare text commands from a test station
// instead of MAVLink, and the module answers each with a text ended by a NUL
// byte:
//   "uart_test"    -> "uart_test_ok"
//   "sdcard_test"  -> "sdcard_test_ok"
//   "record_test"  -> "record_start", then about 10 s later "record_over"
//   "snap_test"    -> "snap_test_ok"
//   "wifi_start_1", "wifi_start_2", "wifi_stop": the Wi-Fi chip's transmit
//                     test on chain 1 or 2, or off; no reply
// Any other text gets no reply. With the second marker (CAMLINK_AUTOREC_MARKER)
// the supervisor repeats the record test by itself.
//
// Every "second" of the test mode lasts CAMLINK_WIFI_SECOND_MS milliseconds,
// as in the Wi-Fi wait.
#ifndef CAMLINK_TESTMODE_H
#define CAMLINK_TESTMODE_H

#include <atomic>
#include <pthread.h>

struct TestModeContextRecord {
    std::atomic<int> fd;            // the port; -1 while it is not open
    pthread_t reader;               // testmod_uart_read_thread
    pthread_mutex_t write_mutex;    // held around every reply written to the port
};
extern TestModeContextRecord TestModeContext;

// Test supervisor (thread body): ends at once without the marker file.
void *testmode_thread(void *arg);
// Opens and configures the port and starts the reader: -1 when the port
// cannot be opened or configured, else the result of setting the reader's
// scheduling.
int testmode_uart_init(void);
// The reader (thread body); never returns.
void *testmod_uart_read_thread(void *arg);
// One write of the bytes to the port (callers hold the write mutex); -1 while
// the port is not open.
int testmode_uart_write(const void *bytes, int count);
void testmode_reply_uart_test(void);
void testmode_reply_sdcard_test(void);
void testmode_snap_test(void);
void testmode_record_test(void);
void testmode_record_start(void);
void testmode_record_stop(void);
void testmode_record_timeout(void);
// The transmit test on chain 1 or 2; the first call reloads the Wi-Fi driver
// in its test mode.
void testmode_wifi_tx_start(int chain);
void testmode_wifi_stop(void);
// Closes the port and destroys the write mutex.
void testmode_uart_close(void);

// The port operations of the test mode, on TestModeContext.fd.
int open_port(void);
int set_opt(int speed, int bits, char parity, int stop);

// What the reader does with one received text of n bytes: runs the command it
// is exactly (by length, never reading past n) and returns its index in the
// command table (0 "uart_test" ... 6 "wifi_stop"), or -1 for anything else.
int testmode_handle_text(const char *bytes, int n);

#endif
