// The camera side of the simulated net-fifo library: what the encoder of the
// real-time side does (stream table, media info, encode start and stop,
// frames, end marks) plus injected failures, driven by a simulator or a test,
// in the same process or through a local socket (see nf_feed_serve).
#ifndef ZELK_NETFIFO_FEED_H
#define ZELK_NETFIFO_FEED_H

#include <cstdint>
#include <string>
#include <vector>

struct nf_track_def {
    uint8_t type;            // 1 video, 2 audio, others not streamed
    uint32_t codec;
    uint32_t timescale;
    uint32_t time_per_frame;
    uint32_t hcodec;         // 0: no encoder on this track
    int32_t samplerate;
    uint8_t channels;
    uint32_t buffer_size;    // bytes of the circular track buffer
};

// Forgets everything: stream table, tracks (buffers freed), fifos, events,
// statuses, injected failures. Only call it while no reader uses the library.
void nf_feed_reset();
int nf_feed_set_stream(int idx, const char *name, int active);
// Count reported in the stream list (-1: the number of entries set).
void nf_feed_set_stream_count(int count);
int nf_feed_set_track(int stream, int track, const nf_track_def &def);
// Track count reported in the media info (-1: the number of tracks set).
void nf_feed_set_track_count(int stream, int count);
// Posts a control event to the event thread.
int nf_feed_control(uint32_t code);
// Writes a frame into the track buffer and queues its entry in the track's
// fifo (waits up to timeout_ms for space in the buffer and for a free entry:
// a fifo holds 256). Returns 0, -1 when the track has no fifo (the frame is
// dropped, as the encoder would), -2 no track, -3 too large for the buffer,
// -4 no space in time.
int nf_feed_frame(int stream, int track, uint8_t type, uint64_t pts, const void *data,
                  uint32_t size, int timeout_ms);
// End-of-stream mark in the fifo: by type (0xFF, size 0) or by size
// (0xFFFFFF, type of the track's frames). -4 when the fifo is full.
int nf_feed_end_mark(int stream, int track, bool by_size);
// An entry with any descriptor values (bad addresses, odd types).
int nf_feed_raw_entry(int stream, int track, uint8_t type, uint64_t pts, uint32_t addr,
                      uint32_t size);
// Posts the fifo event "end of stream" for the track's fifo.
int nf_feed_fifo_eos(int stream, int track);
// Moves the write position of an empty track buffer.
int nf_feed_set_write_offset(int stream, int track, uint32_t offset);
// Start and limit address of a track buffer (0 when none).
uint32_t nf_feed_track_base(int stream, int track);
// Makes the next `count` calls of an operation fail: "init" (negative
// result), "hndlr" (negative event handler id), "list", "info", "cfg",
// "create" (null), "peek" (result `code`), "stop" (non-zero); "info_delay"
// makes the next `count` media info calls take `code` ms.
int nf_feed_fail(const char *op, int count, int code);
std::vector<uint32_t> nf_feed_statuses();
int nf_feed_fifo_count();
int nf_feed_entries(int stream, int track);   // entries queued, -1 no fifo
// Waits until the track's fifo holds no entry (or there is none).
int nf_feed_wait_drained(int stream, int track, int timeout_ms);
// Waits until the reader has made the track's fifo (after the encoder start,
// ctrl 1): 0, -1 none in time, -2 no such track.
int nf_feed_wait_fifo(int stream, int track, int timeout_ms);
// Waits until the event thread has delivered every posted event.
int nf_feed_wait_events(int timeout_ms);
// While held, posted events wait and are delivered once released (calls
// nest). The socket feed holds them while it answers a command that posts
// one, so that its reply goes out before the event can make the reader
// end its process.
void nf_feed_hold_events(bool hold);
// Stop mode of the event processing: false (default) ZelkNetFifo_ExecEventProcess
// returns after ZelkNetFifo_StopEventProcess; true it stays in the library,
// delivering nothing, until nf_feed_reset. The environment can ask for it
// before the first init: CAMLINK_NETFIFO_STOP_MODE=hang; and for failures:
// CAMLINK_NETFIFO_FAIL=op:count[:code][,...].
void nf_feed_set_stop_mode(bool hang);
// Event threads delivering (0 or 1); *held: threads kept after a stop.
int nf_feed_event_threads(int *held);
// Waits until at least n event threads are kept after a stop.
int nf_feed_wait_held(int n, int timeout_ms);
// Why the library last refused a call ("" after nf_feed_reset).
std::string nf_feed_last_error();
// Starts the socket feed at this path (a thread that serves one client at a
// time). ZelkNetFifo_init starts it from CAMLINK_NETFIFO_SOCKET when set.
int nf_feed_serve(const char *path);

#endif
