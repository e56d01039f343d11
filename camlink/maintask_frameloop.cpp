// Net-fifo frame loop of the main task: the set-up of the net-fifo library
// (init, callbacks, event thread, fifos), the loop that takes the encoder's
// frames from the fifos and pushes the video bytes into the frame ring, the
// library's two callbacks and the at-exit release.
#include "maintask.h"

#include "imagerelay.h"
#include "zelk_netfifo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

NetStreamInfo video_info;
NetStreamInfo audio_info;
NetFifoStream video_stream = {{nullptr}, {0}, {0}, nullptr, {0}, PTHREAD_MUTEX_INITIALIZER};
NetFifoStream audio_stream = {{nullptr}, {0}, {0}, nullptr, {0}, PTHREAD_MUTEX_INITIALIZER};
std::atomic<uint8_t> fifo_created{0};
std::atomic<uint8_t> encode_aborted{0};
std::atomic<uint8_t> eos_video{0};
std::atomic<uint8_t> eos_audio{0};
std::atomic<int32_t> event_hndlr{-1};
std::atomic<uint32_t> audio_frame_count{0};
pthread_t netfifo_event_thread;

namespace {

std::atomic<uint8_t *> v_frame{nullptr};
std::atomic<uint8_t *> a_frame{nullptr};
std::atomic<int> g_released{0};
// 1 while netfifo_event_thread has been started and is neither joined nor
// detached; whoever turns it to 0 (the stop of a set-up or shutdown, or the
// at-exit release) is the one that joins or detaches the thread.
std::atomic<int> g_event_thread_live{0};

// How the frame loop sleeps: after a pass without work it waits until one of
// the library's callbacks reports news (a frame ready, an end of stream, an
// encoder start or stop), at most 10 ms while a recording runs and at most
// 10 s otherwise. g_wake_seq counts the reports; a loop that saw the count
// before its pass does not miss one that came during the pass.
pthread_mutex_t g_wake_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake_cond;
pthread_once_t g_wake_once = PTHREAD_ONCE_INIT;
uint32_t g_wake_seq = 0;      // under g_wake_lock
int g_loop_waiting = 0;       // under g_wake_lock

const int kRecordingWaitMs = 10;
const int kIdleWaitMs = 10000;   // nothing changes without a report: a long bound only

// Callbacks of ours running on the library's event thread.
std::atomic<int> g_in_callback{0};

void wake_init()
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);   // the daemon sets the wall clock
    pthread_cond_init(&g_wake_cond, &a);
    pthread_condattr_destroy(&a);
}

uint32_t wake_seq()
{
    pthread_once(&g_wake_once, wake_init);
    pthread_mutex_lock(&g_wake_lock);
    uint32_t v = g_wake_seq;
    pthread_mutex_unlock(&g_wake_lock);
    return v;
}

void deadline_in(struct timespec *t, int ms)
{
    clock_gettime(CLOCK_MONOTONIC, t);
    t->tv_sec += ms / 1000;
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec += 1;
        t->tv_nsec -= 1000000000L;
    }
}

// Waits until a report newer than `seen` has come, or `ms` have passed, or
// *stop is set (and netfifo_frame_wake called).
void wait_for_news(uint32_t seen, int ms, const std::atomic<int> *stop)
{
    pthread_once(&g_wake_once, wake_init);
    struct timespec until;
    deadline_in(&until, ms);
    pthread_mutex_lock(&g_wake_lock);
    ++g_loop_waiting;
    while (g_wake_seq == seen && !(stop && stop->load())) {
        if (pthread_cond_timedwait(&g_wake_cond, &g_wake_lock, &until) == ETIMEDOUT) break;
    }
    --g_loop_waiting;
    pthread_mutex_unlock(&g_wake_lock);
}

} // namespace

void netfifo_frame_wake(void)
{
    pthread_once(&g_wake_once, wake_init);
    pthread_mutex_lock(&g_wake_lock);
    ++g_wake_seq;
    if (g_loop_waiting) pthread_cond_signal(&g_wake_cond);
    pthread_mutex_unlock(&g_wake_lock);
}

bool netfifo_recording_runs(void)
{
    return video_stream.fifo.load() || audio_stream.fifo.load() || fifo_created.load() || eos_video.load() ||
           eos_audio.load() || video_stream.pending.load() > 0 || audio_stream.pending.load() > 0;
}

// ---- net-fifo frame loop -----------------------------------------------------------------

void stream_reset_pending(NetFifoStream *s)
{
    pthread_mutex_lock(&s->mutex);
    s->pending.store(0);
    pthread_mutex_unlock(&s->mutex);
}

namespace {

void stream_lower_pending(NetFifoStream *s)
{
    pthread_mutex_lock(&s->mutex);
    if (s->pending.load() > 0) s->pending.fetch_sub(1);
    pthread_mutex_unlock(&s->mutex);
}

void stream_zero(NetFifoStream *s, NetStreamInfo *info)
{
    std::memset(info, 0, sizeof *info);
    s->fifo.store(nullptr);
    s->base.store(0);
    s->limit.store(0);
    s->info = info;
    s->pending.store(0);
}

uint32_t handle_word(void *h) { return (uint32_t)(uintptr_t)h; }

void remove_entry(NetFifoStream *s, void *fifo)
{
    NetFifoEntryReq req = {handle_word(fifo), 1};
    ZelkNetFifo_RemoveEnrty(&req);
    stream_lower_pending(s);
}

void delete_fifo(NetFifoStream *s)
{
    void *f = s->fifo.exchange(nullptr);
    if (f) ZelkNetFifo_Delete(f);
}

// The entry's bytes must lie inside the track buffer (wrapping at most once).
bool entry_in_buffer(const NetFifoStream *s, const NetFifoEntryDesc &d)
{
    uintptr_t base = s->base.load(), limit = s->limit.load();
    if (limit <= base || d.size == 0) return false;
    uintptr_t addr = d.addr;
    return addr >= base && addr < limit && d.size <= limit - base;
}

bool is_end_mark(const NetFifoEntryDesc &d)
{
    return d.type == ZELK_NETFIFO_ENTRY_EOS || d.size == ZELK_NETFIFO_EOS_SIZE;
}

// Returns 1 when the pass was busy.
int video_step()
{
    NetFifoStream *s = &video_stream;
    if (s->pending.load() > 0) {
        void *fifo = s->fifo.load();
        if (!fifo) {
            // Frames announced for a fifo that is gone: nothing to take.
            stream_reset_pending(s);
            return 0;
        }
        NetFifoEntryReq req = {handle_word(fifo), 0};
        NetFifoEntryDesc d;
        std::memset(&d, 0, sizeof d);
        int r = ZelkNetFifo_PeekEntry(&req, &d);
        if (r != 0) {
            // Tried again after the loop's wait: a library that keeps failing
            // the peek must not make the loop spin.
            std::printf("%s: Fail to do ZelpFifo_PeekEntry.(%d)\n", "process_video_frame", r);
            return 0;
        }
        if (is_end_mark(d)) {
            std::printf("%s: video size is EOS mark!(%x)\n", "process_video_frame", d.size);
            remove_entry(s, fifo);
            delete_fifo(s);
            stream_reset_pending(s);
            std::printf("%s<%d>:rval == -99!", "main", __LINE__);
            return 0;
        }
        if (d.type >= 1 && d.type <= 4) {
            if (!entry_in_buffer(s, d)) {
                std::printf("%s: entry 0x%x+%u outside the track buffer, dropped!\n", "process_video_frame",
                            d.addr, d.size);
            } else if (v_frame.load()) {
                const uint8_t *start = (const uint8_t *)(uintptr_t)d.addr;
                uintptr_t limit = s->limit.load();
                if ((uintptr_t)d.addr + d.size > limit) {
                    uint32_t first = (uint32_t)(limit - d.addr);
                    frame_ring_push(start, (int)first);
                    frame_ring_push((const uint8_t *)s->base.load(), (int)(d.size - first));
                } else {
                    frame_ring_push(start, (int)d.size);
                }
            }
        } else {
            // Neither a frame nor an end mark: dropped, so the head moves on.
            std::printf("%s: It is not video frame!(%x)\n", "process_video_frame", d.type);
        }
        remove_entry(s, fifo);
        return 1;
    }
    if (eos_video.load()) {
        if (s->fifo.load()) {
            delete_fifo(s);
            std::printf("%s<%d>:eos_video!", "main", __LINE__);
        }
        stream_reset_pending(s);
        std::printf("eos_video:%d\n", __LINE__);
    }
    return 0;
}

// Returns 1 when the pass was busy.
int audio_step()
{
    NetFifoStream *s = &audio_stream;
    if (s->pending.load() > 0) {
        int result = 0;
        int busy = 0;
        void *fifo = s->fifo.load();
        if (!fifo) {
            stream_reset_pending(s);
            result = -1;
        } else {
            NetFifoEntryReq req = {handle_word(fifo), 0};
            NetFifoEntryDesc d;
            std::memset(&d, 0, sizeof d);
            int r = ZelkNetFifo_PeekEntry(&req, &d);
            if (r != 0) {
                // Tried again after the loop's wait, as for video.
                std::printf("%s: Fail to do ZelpFifo_PeekEntry.(%d)\n", "process_audio_frame", r);
            } else if (is_end_mark(d)) {
                std::printf("%s: audio size is EOS mark!(%x)\n", "process_audio_frame", d.size);
                result = -99;
                remove_entry(s, fifo);
                delete_fifo(s);
                stream_reset_pending(s);
                std::printf("%s<%d>:rval == -99!", "main", __LINE__);
            } else if (d.type == ZELK_NETFIFO_ENTRY_AUDIO) {
                uint32_t n = audio_frame_count.fetch_add(1) + 1;
                if (n % 256 == 0) {
                    double ratio = s->info ? s->info->ratio : 0.0;
                    uint64_t samples = d.pts;
                    if (ratio == 0.0)
                        std::fprintf(stderr, "vector is %g. please check the mediainfo!(audio)\n", ratio);
                    else
                        samples = (uint64_t)((double)d.pts * ratio);
                    std::printf("%s: got %u audio frames. PTS=%llu (%llu@SR)\n", "process_audio_frame", n,
                                (unsigned long long)d.pts, (unsigned long long)samples);
                }
                uint8_t *dst = a_frame.load();
                if (dst) {
                    if (d.size > 0x20000) {
                        std::fprintf(stderr, "Audio Frame too large!(%u/%u) Skip retrieve operation!\n", d.size,
                                     0x20000u);
                    } else if (!entry_in_buffer(s, d)) {
                        std::printf("%s: entry 0x%x+%u outside the track buffer, dropped!\n",
                                    "process_audio_frame", d.addr, d.size);
                    } else {
                        const uint8_t *start = (const uint8_t *)(uintptr_t)d.addr;
                        uintptr_t limit = s->limit.load();
                        if ((uintptr_t)d.addr + d.size > limit) {
                            uint32_t first = (uint32_t)(limit - d.addr);
                            std::memcpy(dst, start, first);
                            std::memcpy(dst + first, (const uint8_t *)s->base.load(), d.size - first);
                        } else {
                            std::memcpy(dst, start, d.size);
                        }
                    }
                }
                remove_entry(s, fifo);
                busy = 1;
            } else {
                std::printf("%s: It is not Audio frame!(%x)\n", "process_audio_frame", d.type);
                remove_entry(s, fifo);   // dropped, so the head moves on
                busy = 1;
            }
        }
        std::printf("process_audio_frame:%d\n", result);
        return busy;
    }
    if (eos_audio.load()) {
        delete_fifo(s);
        stream_reset_pending(s);
        std::printf("%s<%d>:eos_audio!", "main", __LINE__);
    }
    return 0;
}

void clear_flags()
{
    fifo_created.store(0);
    eos_video.store(0);
    eos_audio.store(0);
    encode_aborted.store(0);
}

// Joins the stopped event thread, waiting at most 200 ms on the monotonic
// clock (the daemon sets the wall clock), true when joined. A try every
// millisecond rather than pthread_clockjoin_np: ThreadSanitizer does not
// know that call, so a thread joined with it counts there as never joined
// (and nothing the thread did is ordered before the join).
bool join_event_thread()
{
    struct timespec until, now;
    deadline_in(&until, 200);
    for (;;) {
        if (pthread_tryjoin_np(netfifo_event_thread, nullptr) == 0) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) return false;
        usleep(1000);
    }
}

// Stops the event loop (retrying while the library refuses) and waits for
// its thread to end. A library whose event processing does not return after
// the stop would hold a plain join for ever: the wait is bounded, and a
// thread still in the library then is left there (detached) once no callback
// of ours runs on it any more, as a stopped loop starts none.
void stop_event_thread()
{
    while (ZelkNetFifo_StopEventProcess() != 0) {
        std::fprintf(stderr, "%s<%d>:ZelkNetFifo_StopEventProcess failed!\n", "main", __LINE__);
        usleep(50000);
    }
    if (!g_event_thread_live.exchange(0)) return;   // the at-exit release has it
    if (join_event_thread()) return;
    while (g_in_callback.load() > 0) usleep(1000);
    pthread_detach(netfifo_event_thread);
    std::fprintf(stderr, "%s<%d>:event thread still in ZelkNetFifo_ExecEventProcess after the stop, left there\n",
                 "main", __LINE__);
}

} // namespace

namespace {
// create_vfifo runs on the main thread (set-up) and on the event thread (an
// encode start); one at a time, so that a track never gets two fifos.
pthread_mutex_t g_create_lock = PTHREAD_MUTEX_INITIALIZER;
int create_vfifo_locked(void);
} // namespace

int create_vfifo(void)
{
    pthread_mutex_lock(&g_create_lock);
    int r = create_vfifo_locked();
    pthread_mutex_unlock(&g_create_lock);
    return r;
}

namespace {
int create_vfifo_locked(void)
{
    static const char kFn[] = "create_vfifo";   // the name its log lines carry
    MediaStreamIdList list;
    MediaInfo info;
    NetFifoCfg cfg;
    std::memset(&list, 0, sizeof list);
    if (ZelkNetFifo_GetMediaStreamIDList(&list) < 0) {
        std::printf("%s: Fail to do ZelkNetFifo_GetMediaStreamIDList()\n", kFn);
        return -1;
    }
    int count = list.count;
    if (count < 1) {
        std::printf("%s: There is no valid stream. Maybe video record does not started yet.\n", kFn);
        return 1;
    }
    if (count > ZELK_NETFIFO_MAX_STREAMS) {
        std::printf("%s: stream count %d, the list holds %d\n", kFn, count, ZELK_NETFIFO_MAX_STREAMS);
        count = ZELK_NETFIFO_MAX_STREAMS;
    }
    int idx = -1;
    for (int i = 0; i < count; ++i) {
        list.entry[i].name[sizeof list.entry[i].name - 1] = '\0';
        if (list.entry[i].active) {
            idx = i;
            break;
        }
        std::printf("%s: Checking %s .. inactive\n", kFn, list.entry[i].name);
    }
    if (idx < 0) {
        std::fprintf(stderr, "%s: There is no active stream. Please check the net stream table.\n", kFn);
        return -1;
    }
    std::memset(&info, 0, sizeof info);
    if (ZelkNetFifo_GetMediaInfo(idx, &info) < 0) {
        std::printf("%s: Fail to do ZelkNetFifo_GetMediaInfo()\n", kFn);
        return -1;
    }
    std::memset(&cfg, 0, sizeof cfg);
    if (ZelkNetFifo_GetDefaultCFG(&cfg) < 0) {
        std::printf("%s: Fail to do ZelkNetFifo_GetDefaultCFG()\n", kFn);
        return -1;
    }
    int tracks = info.track_count;
    if (tracks > ZELK_NETFIFO_MAX_TRACKS) {
        std::printf("%s: track count %d, the media info holds %d\n", kFn, tracks, ZELK_NETFIFO_MAX_TRACKS);
        tracks = ZELK_NETFIFO_MAX_TRACKS;
    }
    for (int t = 0; t < tracks; ++t) {
        const MediaTrack &m = info.track[t];
        NetFifoStream *s;
        if (m.type == ZELK_NETFIFO_TRACK_VIDEO) {
            video_info.codec = m.codec;
            video_info.TimeScale = m.TimeScale;
            video_info.TimePerFrame = m.TimePerFrame;
            std::printf("video stream: codec=0x%0x, TimeScale=%d, TimePerFrame=%d\n", m.codec, (int)m.TimeScale,
                        (int)m.TimePerFrame);
            s = &video_stream;
        } else if (m.type == ZELK_NETFIFO_TRACK_AUDIO) {
            uint32_t ts = m.TimeScale ? m.TimeScale : 90000;
            audio_info.codec = m.codec;
            audio_info.TimeScale = ts;
            audio_info.TimePerFrame = m.TimePerFrame;
            audio_info.samplerate = m.samplerate;
            audio_info.channels = m.channels;
            audio_info.ratio = (double)m.samplerate / (double)ts;
            std::printf("audio stream: codec=0x%0x, samplerate=%d, channels=%d, TimeScale=%d, TimePerFrame=%d\n",
                        m.codec, m.samplerate, m.channels, (int)ts, (int)m.TimePerFrame);
            s = &audio_stream;
        } else {
            std::printf("%s: unsupported track type. ignore...\n", kFn);
            continue;
        }
        if (m.hCodec == 0) continue;
        if (s->fifo.load()) {
            // A second track of the same kind would replace (and leak) the fifo.
            std::printf("%s: stream has a fifo already, track %d ignored\n", kFn, t);
            continue;
        }
        if (!video_stream.fifo.load() && !audio_stream.fifo.load()) {
            // The first fifo of a new recording: nothing of an earlier one
            // (an abort mark in particular) carries over into its end report,
            // and no end mark of an earlier one ends it.
            encode_aborted.store(0);
            eos_video.store(0);
            eos_audio.store(0);
        }
        cfg.hCodec = m.hCodec;
        cfg.entry_size = 256;
        cfg.mode = 1;
        cfg.event_hndlr = event_hndlr.load();
        void *h = ZelkNetFifo_Create(&cfg);
        if (!h) {
            std::printf("%s: Fail to do ZelkNetFifo_Create()\n", kFn);
            return -1;
        }
        std::printf("@@ Create new fifo %p for hCodec %p success!\n", h, (void *)(uintptr_t)m.hCodec);
        stream_reset_pending(s);   // no count of an earlier fifo carries over
        s->base.store(m.buf_base);
        s->limit.store(m.buf_limit);
        s->fifo.store(h);
        fifo_created.store(1);
    }
    if (info.track_count != 0) audio_frame_count.store(0);
    if (fifo_created.load()) ZelkNetFifo_ReportStatus(ZELK_NETFIFO_STATUS_START);
    return 0;
}
} // namespace

namespace {
int ctrl_event(uint32_t cmd)
{
    switch (cmd) {
    case ZELK_NETFIFO_CTRL_ENCODE_START:
        std::printf("%s: RTOS Encode Started!!\n", "cbCtrlEvent");
        if (!video_stream.fifo.load() && !audio_stream.fifo.load()) {
            int r = create_vfifo();
            if (r < 0) {
                std::printf("%s: fail to create_fifo!! %d\n", "cbCtrlEvent", r);
                return -1;
            }
        }
        break;
    case ZELK_NETFIFO_CTRL_ENCODE_ABORT:
        // The abort belongs to the recording whose fifos are open; with no
        // fifo there is no recording to mark, and a flag set now would make
        // the next recording's end report an abort.
        if (video_stream.fifo.load() || audio_stream.fifo.load()) encode_aborted.store(1);
        /* fall through */
    case ZELK_NETFIFO_CTRL_ENCODE_STOP:
    case ZELK_NETFIFO_CTRL_ENCODE_STOP_ALT:
        std::printf("%s: RTOS Encode Stopped!!\n", "cbCtrlEvent");
        // Under the creation lock, as the frame loop's end check: otherwise
        // the loop could delete the fifo and clear the end flags between the
        // test and the store, and the flag left set would end the next
        // recording as soon as its fifo is made.
        pthread_mutex_lock(&g_create_lock);
        if (video_stream.fifo.load()) {
            ZelkNetFifo_ReportStatus(ZELK_NETFIFO_STATUS_END);
            std::printf("ZelkNetFifo_ReportStatus(ZELK_NETFIFO_STATUS_END)");
            eos_video.store(1);
        }
        if (audio_stream.fifo.load()) eos_audio.store(1);
        pthread_mutex_unlock(&g_create_lock);
        break;
    default:
        std::printf("%s: unhandled cmd %d\n", "cbCtrlEvent", (int)cmd);
        break;
    }
    return 0;
}
} // namespace

// Both callbacks run on the library's event thread; each ends by waking the
// frame loop, which then looks at what changed.
int cbCtrlEvent(uint32_t cmd)
{
    g_in_callback.fetch_add(1);
    int r = ctrl_event(cmd);
    netfifo_frame_wake();
    g_in_callback.fetch_sub(1);
    return r;
}

int cbFrameReady(void *hndlr, uint32_t event)
{
    g_in_callback.fetch_add(1);
    NetFifoStream *s = nullptr;
    if (hndlr && hndlr == video_stream.fifo.load()) s = &video_stream;
    else if (hndlr && hndlr == audio_stream.fifo.load()) s = &audio_stream;
    if (event == ZELK_NETFIFO_EVENT_FRAME_READY) {
        if (!s) {
            std::printf("%s: unknown hndlr. ignore\n", __func__);
        } else {
            pthread_mutex_lock(&s->mutex);
            s->pending.fetch_add(1);
            pthread_mutex_unlock(&s->mutex);
        }
    } else if (event == ZELK_NETFIFO_EVENT_EOS) {
        std::printf("%s: Got EOS (%08x)\n", __func__, event);
        // Marked only while the fifo is still the stream's, under the
        // creation lock as at an encode stop.
        pthread_mutex_lock(&g_create_lock);
        if (s && hndlr != s->fifo.load()) s = nullptr;
        if (s == &video_stream) eos_video.store(1);
        else if (s == &audio_stream) eos_audio.store(1);
        pthread_mutex_unlock(&g_create_lock);
        if (!s) std::printf("%s: unknown hndlr. ignore\n", __func__);
    } else {
        std::printf("%s: unhandled event (%08x)\n", __func__, event);
    }
    netfifo_frame_wake();
    g_in_callback.fetch_sub(1);
    return 0;
}

void netfifo_release_at_exit(void)
{
    if (g_released.exchange(1)) return;
    // The stream mutexes and the frame buffers are left to the end of the
    // process: the event thread and the frame loop may still be using them.
    ZelkNetFifo_release();
    // The release ends the library's event loop: its thread is joined, with
    // the same bounded wait as a stop, so that the exit is never held for
    // long; never by the event thread itself. One that does not end in time
    // is detached and goes with the process.
    if (!g_event_thread_live.exchange(0)) return;
    if (pthread_equal(pthread_self(), netfifo_event_thread) || !join_event_thread())
        pthread_detach(netfifo_event_thread);
}

void netfifo_clear_created(void) { fifo_created.store(0); }

int netfifo_setup_once(void)
{
    int32_t h = -1;
    if (ZelkNetFifo_init(&h) < 0) {
        std::printf("@@ Fail to do ZelkNetFifo_init()\n");
        usleep(10000);
        return -1;
    }
    event_hndlr.store(h);
    if (h < 0) {
        std::printf("@@ invalid event_hndlr(%d)\n", h);
        usleep(10000);
        return -1;
    }
    clear_flags();
    // The stream mutexes are initialised statically and live as long as the
    // process: a thread of an earlier pass, or one still in the library after
    // a stop, may hold one, so they are never initialised again or destroyed.
    stream_zero(&video_stream, &video_info);
    stream_zero(&audio_stream, &audio_info);
    std::free(v_frame.exchange(nullptr));
    v_frame.store((uint8_t *)std::malloc(0x80000));
    if (!v_frame.load()) {
        std::fprintf(stderr, "%s: Fail to malloc v_frame!!\n", "main");
        return -1;
    }
    std::free(a_frame.exchange(nullptr));
    a_frame.store((uint8_t *)std::malloc(0x20000));
    if (!a_frame.load()) {
        std::fprintf(stderr, "%s: Fail to malloc a_frame!!\n", "main");
        return -1;
    }
    ZelkNetFifo_Reg_cbFifoEvent(cbFrameReady, 0);
    ZelkNetFifo_Reg_cbControlEvent(cbCtrlEvent, 0);
    if (pthread_create(&netfifo_event_thread, nullptr, ZelkNetFifo_ExecEventProcess, nullptr) != 0) {
        std::fprintf(stderr, "%s: Fail to create ZelkNetFifo_ExecEventProcess!!\n", "main");
        usleep(10000);
        return -1;
    }
    g_event_thread_live.store(1);
    int r = create_vfifo();
    if (r < 0) {
        std::fprintf(stderr, "%s: Fail to create fifo!!\n", "main");
        ZelkNetFifo_ReportStatus(ZELK_NETFIFO_STATUS_END);
        // The event thread may create fifos: it is stopped first, so that
        // no fifo is left behind.
        stop_event_thread();
        delete_fifo(&video_stream);
        delete_fifo(&audio_stream);
        // 10 ms before the next pass, as after the other failures of the
        // set-up: a camera side that keeps refusing the fifos would otherwise
        // make the set-up spin and write its failure lines about 100 000
        // times a second.
        usleep(10000);
        return -1;
    }
    std::printf("create_vfifo success\n");
    return 0;
}

int netfifo_setup(void)
{
    while (netfifo_setup_once() != 0) {
    }
    return 0;
}

int netfifo_frame_pass(void)
{
    int busy = video_step();
    busy |= audio_step();
    // The end check tests and clears the state that create_vfifo sets on the
    // event thread: under the creation lock, so that a new recording whose
    // fifos appear between the test and the clear keeps its flags and counts.
    bool ended = false;
    pthread_mutex_lock(&g_create_lock);
    if (fifo_created.load() && !video_stream.fifo.load() && !audio_stream.fifo.load()) {
        ZelkNetFifo_ReportStatus(encode_aborted.load() ? ZELK_NETFIFO_STATUS_ABORT : ZELK_NETFIFO_STATUS_END);
        clear_flags();
        stream_reset_pending(&video_stream);
        stream_reset_pending(&audio_stream);
        ended = true;
    }
    pthread_mutex_unlock(&g_create_lock);
    if (ended && !en_daemon.load()) return 2;
    return busy;
}

void netfifo_end_process(void)
{
    while (ZelkNetFifo_StopEventProcess() != 0) {
        std::fprintf(stderr, "%s<%d>:ZelkNetFifo_StopEventProcess failed!\n", "main", __LINE__);
        usleep(50000);
    }
    std::fflush(stdout);
    pthread_kill(netfifo_event_thread, SIGKILL);
    // The event thread may have left its loop already; the kill still has to
    // end the whole process.
    raise(SIGKILL);
}

void netfifo_shutdown(void)
{
    stop_event_thread();
    delete_fifo(&video_stream);
    delete_fifo(&audio_stream);
    ZelkNetFifo_release();
}

int netfifo_frame_loop_until(const std::atomic<int> *stop)
{
    for (;;) {
        if (stop && stop->load()) return 0;
        uint32_t seen = wake_seq();
        int r = netfifo_frame_pass();
        if (r == 2) return 2;
        if (r == 1) continue;   // busy: the next pass at once
        wait_for_news(seen, netfifo_recording_runs() ? kRecordingWaitMs : kIdleWaitMs, stop);
    }
}

void netfifo_frame_loop(void)
{
    for (;;)
        if (netfifo_frame_loop_until(nullptr) == 2) netfifo_end_process();
}
