// Net-fifo frame loop of the main task: takes the camera encoder's frames
// from the net-fifo library and hands the video bytes to the frame ring.
#ifndef CAMLINK_MAINTASK_FRAMELOOP_H
#define CAMLINK_MAINTASK_FRAMELOOP_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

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
// The frame loop until *stop is set (stop may be null): passes follow each
// other at once while there is work; after a pass without work the loop
// waits for a report of the library's callbacks (netfifo_frame_wake), at
// most 10 ms while a recording runs (netfifo_recording_runs) and at most
// 10 s otherwise. Returns 0 once *stop is set (set it, then call
// netfifo_frame_wake), 2 when the recording has ended and the process has to
// end (no -d); netfifo_frame_loop then ends the process.
int netfifo_frame_loop_until(const std::atomic<int> *stop);
// Wakes the frame loop if it waits; called by both callbacks.
void netfifo_frame_wake(void);
// A stream has a fifo, a frame is announced, or an end is not yet reported.
bool netfifo_recording_runs(void);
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
