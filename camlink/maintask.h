// Main task of camlink: start-up (options, daemon, signal handlers, Wi-Fi
// wait, own MAC address, module start order) and the net-fifo frame loop that
// takes the camera encoder's frames and hands the video bytes to the frame
// ring.
#ifndef CAMLINK_MAINTASK_H
#define CAMLINK_MAINTASK_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

extern std::atomic<uint8_t> en_daemon;
extern uint8_t macaddr[6];

int camlink_main(int argc, char **argv);

// Ends the process with this status: the at-exit release, the output
// flushed, then _exit. No destructor of a static object runs, so threads
// that are still at work never find their objects torn down under them (the
// way out of the signal handlers and of the flight controller's end command).
void camlink_end_process(int status);

void signal_exit_handler(int sig);
void segv_backtrace_handler(int sig, void *info, void *ctx);
int wifi_check(void);
void obtain_macaddr(void);
int a2x(char c);

// ---- net-fifo frame loop ----------------------------------------------------
struct NetStreamInfo {
    uint32_t codec;
    uint32_t TimeScale;
    uint32_t TimePerFrame;
    int32_t samplerate;
    uint8_t channels;
    double ratio;                    // samplerate / TimeScale (audio)
};

struct NetFifoStream {
    std::atomic<void *> fifo;        // null while the stream has no fifo
    std::atomic<uintptr_t> base;     // track buffer start
    std::atomic<uintptr_t> limit;    // track buffer end (exclusive)
    NetStreamInfo *info;
    std::atomic<int32_t> pending;    // changed under mutex only
    pthread_mutex_t mutex;
};

extern NetFifoStream video_stream;
extern NetFifoStream audio_stream;
extern NetStreamInfo video_info;
extern NetStreamInfo audio_info;
extern std::atomic<uint8_t> fifo_created;
extern std::atomic<uint8_t> encode_aborted;
extern std::atomic<uint8_t> eos_video;
extern std::atomic<uint8_t> eos_audio;
extern std::atomic<int32_t> event_hndlr;
extern std::atomic<uint32_t> audio_frame_count;
extern pthread_t netfifo_event_thread;

// Net-fifo set-up: loops until a pass succeeds (returns 0 then).
int netfifo_setup(void);
// One pass of the set-up; 0 on success, -1 when it has to start over.
int netfifo_setup_once(void);
// Frame loop for the rest of the process (never returns).
void netfifo_frame_loop(void);
// One pass: video step, audio step, end check. Returns 1 when the pass was
// busy (no sleep), 0 when idle, 2 when the recording has ended and the
// process has to end (no -d).
int netfifo_frame_pass(void);
// Stops the event processing and kills the process (end without -d).
void netfifo_end_process(void);
// Stops and joins the event thread, deletes the fifos, releases the library
// and destroys the stream mutexes (tests and the benchmark, between runs).
void netfifo_shutdown(void);

int create_vfifo(void);
int cbCtrlEvent(uint32_t cmd);
int cbFrameReady(void *hndlr, uint32_t event);
void stream_reset_pending(NetFifoStream *s);
void netfifo_release_at_exit(void);
void netfifo_clear_created(void);

#endif
