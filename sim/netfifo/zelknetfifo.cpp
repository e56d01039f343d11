// The simulated net-fifo library. One process-wide state under one mutex: the
// camera side (stream table, tracks with their circular buffers) that the feed
// fills, the reader's fifos with their entry queues, and the event queue that
// the event thread delivers to the registered callbacks.
//
// It holds the reader to what the library asks and refuses, as the library
// would, anything else: a fifo is created only from a configuration that
// starts with a known track's codec handle, 256 entries, mode 1 and the event
// handler id of the last init, the other words as ZelkNetFifo_GetDefaultCFG
// left them; a peek asks for count 0 (the oldest entry), a removal for 1 or
// more entries that are there. Why the last call was refused is kept for
// tests (nf_feed_last_error).
#include "zelk_netfifo.h"
#include "zelk_netfifo_feed.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <pthread.h>
#include <sys/mman.h>

namespace {

// One circular buffer and its write state. While a fifo reads the track, fifo is that slot's index
// in Lib::fifos and the slot's stream and track point back here, so both sides must be set and
// cleared together. used equals the sum of charged over the entries queued in that fifo.
struct Track {
    bool defined = false;
    nf_track_def def{};
    uint8_t *mem = nullptr;   // circular buffer, 32-bit address
    // Kept apart from def.buffer_size because it is the length of the actual mapping, which munmap
    // needs.
    uint32_t size = 0;
    uint32_t wpos = 0;        // next write offset
    uint32_t used = 0;        // bytes held by entries not yet removed
    int fifo = -1;            // index of the fifo reading this track
};

struct Stream {
    bool defined = false;
    std::string name;
    int active = 0;
    Track track[ZELK_NETFIFO_MAX_TRACKS];
    int track_count_override = -1;
};

// A queued descriptor with the space it costs. Frames charge their size; end marks and raw entries
// charge 0, so they take a slot but no buffer space.
struct Entry {
    NetFifoEntryDesc desc;
    uint32_t charged;         // track buffer bytes it holds
};

// A slot is free when used is false. Its index determines the handle the reader holds, so a slot
// that is reused gives out the same handle again.
struct Fifo {
    bool used = false;
    int stream = -1;
    int track = -1;
    uint32_t capacity = 0;    // entries it holds at most
    std::deque<Entry> entries;
};

// A control event carries only a code and leaves handle at 0; a fifo event also carries the handle
// passed to the fifo callback.
struct Event {
    bool control;
    uint32_t handle;
    uint32_t code;
};

constexpr int kMaxFifos = 8;
constexpr uint32_t kHandleBase = 0x4E460010u;

// The configuration words of a fifo: word 1 the number of entries it holds,
// word 2 the notification mode (1: a fifo event for every entry, the only
// mode there is). ZelkNetFifo_GetDefaultCFG fills other values, which the
// reader has to replace.
constexpr uint32_t kFifoEntries = 256;
constexpr uint32_t kModeEveryEntry = 1;
constexpr uint32_t kDefaultEntries = 128;
constexpr uint32_t kDefaultMode = 0;
constexpr uint32_t kDefaultReserved[3] = {0x5A, 0, 0};
constexpr int kBadRequest = -4;   // peek or removal with a count the library does not take

// Everything below is guarded by lock. The mutex is not recursive, so code holding it must not
// call a public function of the library or the feed.
struct Lib {
    std::mutex lock;
    // One condition variable serves waiters with different predicates, which is why every change
    // uses notify_all: notify_one could wake a waiter that is not concerned and leave the right
    // one asleep.
    std::condition_variable cv;        // events, space, stop
    bool initialised = false;
    int32_t next_hndlr = 3;            // each init gives the next id (3 to 10)
    ZelkNetFifo_FifoEventCb fifo_cb = nullptr;
    ZelkNetFifo_ControlEventCb ctrl_cb = nullptr;
    int32_t hndlr = -1;                // event handler id given by the last init
    bool stop = false;
    uint64_t epoch = 0;                // counts the inits: a loop of an earlier one ends
    int loops = 0;                     // event threads delivering (at most one)
    int hung = 0;                      // event threads held after a stop (stop mode "hang")
    bool hang_after_stop = false;      // the event processing does not return after a stop
    uint64_t reset_gen = 0;            // counts nf_feed_reset: releases held threads
    bool env_applied = false;
    int hold = 0;                      // events wait while the socket feed answers
    // Written by refuse alone. A later success does not clear it, and calls that return a plain
    // -1, such as ZelkNetFifo_Delete, leave it as it was.
    std::string last_error;
    // Raised before the lock is dropped for a callback, so an event already taken off the queue
    // still counts as undelivered.
    int delivering = 0;                // callbacks in progress
    std::deque<Event> events;
    Stream streams[ZELK_NETFIFO_MAX_STREAMS];
    int stream_count_override = -1;
    Fifo fifos[kMaxFifos];
    // Shared by all fifos, so with two tracks in use the numbers seen in one fifo can have gaps.
    uint32_t seq = 0;
    std::vector<uint32_t> statuses;
    std::map<std::string, std::pair<int, int>> fails;   // op -> (count, code)
};

Lib &lib()
{
    static Lib *l = new Lib;   // never destroyed: other threads may still use it at exit
    return *l;
}

// Uses up one injected failure of op and hands out its code; code is left untouched when nothing
// is injected. Since it counts down, its place in a caller's condition matters: checks placed
// before it can refuse a call without spending a failure.
bool take_fail(Lib &l, const char *op, int *code)
{
    auto it = l.fails.find(op);
    if (it == l.fails.end() || it->second.first <= 0) return false;
    --it->second.first;
    if (code) *code = it->second.second;
    return true;
}

// Slot 0 gives 0x4E460010, slot 1 gives 0x4E460020, and so on in steps of 0x10.
uint32_t handle_of(int idx) { return kHandleBase + (uint32_t)idx * 0x10u; }

// Inverse of handle_of, with -1 for anything that is not the handle of a slot in use. For example
// 0x4E460018 has offset 8, not a multiple of 0x10, and is rejected.
int fifo_of(Lib &l, uint32_t handle)
{
    // Tested first because the unsigned subtraction below would wrap for a smaller value.
    if (handle < kHandleBase) return -1;
    uint32_t off = handle - kHandleBase;
    if (off % 0x10u) return -1;
    uint32_t idx = off / 0x10u;
    if (idx >= (uint32_t)kMaxFifos || !l.fifos[idx].used) return -1;
    return (int)idx;
}

uint8_t *map_low(uint32_t size)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    // Asks for an address in the low 2 GB where the platform has the flag; elsewhere the range
    // check after mmap decides whether the mapping is usable.
    flags |= MAP_32BIT;
#endif
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if ((uintptr_t)p + size > 0xFFFFFFFFull) {   // must fit the 32-bit records
        munmap(p, size);
        return nullptr;
    }
    return (uint8_t *)p;
}

// Returns null for indexes out of range and for tracks not yet defined. The caller must hold the
// lock.
Track *track_at(Lib &l, int stream, int track)
{
    if (stream < 0 || stream >= ZELK_NETFIFO_MAX_STREAMS || track < 0 ||
        track >= ZELK_NETFIFO_MAX_TRACKS)
        return nullptr;
    Track &t = l.streams[stream].track[track];
    return t.defined ? &t : nullptr;
}

// Bytes of the track buffer held by entries not yet removed.
uint32_t used_bytes(Lib &, const Track &t) { return t.fifo < 0 ? 0 : t.used; }

// Only queues the event; the callback runs later on the event thread, so posting is possible with
// the lock held.
void post(Lib &l, bool control, uint32_t handle, uint32_t code)
{
    l.events.push_back(Event{control, handle, code});
    l.cv.notify_all();
}

// Common end of the feed calls that add an entry. Each successful one, end marks included, posts
// one frame-ready event. Returns -1 without a fifo and -4 when it is full, in both cases before a
// sequence number is used or space is charged.
int queue_entry(Lib &l, Track &t, const NetFifoEntryDesc &d, uint32_t charged = 0)
{
    if (t.fifo < 0) return -1;
    if (l.fifos[t.fifo].entries.size() >= l.fifos[t.fifo].capacity) return -4;
    NetFifoEntryDesc e = d;
    e.seq = l.seq++;
    t.used += charged;
    l.fifos[t.fifo].entries.push_back(Entry{e, charged});
    post(l, false, handle_of(t.fifo), ZELK_NETFIFO_EVENT_FRAME_READY);
    return 0;
}

// Records the reason and passes the code through, so a caller can refuse in one return statement.
// ZelkNetFifo_Create drops the code with the comma operator and returns null instead.
int refuse(Lib &l, int code, const std::string &why)
{
    l.last_error = why;
    return code;
}

// The stand-in's own settings, taken from the environment at the first init:
// CAMLINK_NETFIFO_STOP_MODE=hang (the event processing does not return after
// a stop) and CAMLINK_NETFIFO_FAIL=op:count[:code][,op:count[:code]...]
// (failures as nf_feed_fail injects them).
void apply_env(Lib &l)
{
    if (l.env_applied) return;
    l.env_applied = true;
    const char *mode = std::getenv("CAMLINK_NETFIFO_STOP_MODE");
    if (mode && std::strcmp(mode, "hang") == 0) l.hang_after_stop = true;
    const char *plan = std::getenv("CAMLINK_NETFIFO_FAIL");
    std::string p = plan ? plan : "";
    size_t pos = 0;
    while (pos < p.size()) {
        size_t end = p.find(',', pos);
        if (end == std::string::npos) end = p.size();
        std::string item = p.substr(pos, end - pos);
        char op[16] = {0};
        int count = 0, code = 0;
        // The code is optional, hence two conversions are enough. "peek:2:-7,init:1" gives peek
        // two failures with code -7 and init one with code 0. Items that do not parse are skipped.
        if (std::sscanf(item.c_str(), "%15[^:]:%d:%d", op, &count, &code) >= 2) l.fails[op] = {count, code};
        pos = end + 1;
    }
}

} // namespace

// ---- reader side ---------------------------------------------------------------

extern "C" int ZelkNetFifo_init(int32_t *event_hndlr)
{
    Lib &l = lib();
    const char *sock = std::getenv("CAMLINK_NETFIFO_SOCKET");
    // Done before the lock is taken and on each init while the variable is set.
    if (sock && *sock) nf_feed_serve(sock);
    std::lock_guard<std::mutex> g(l.lock);
    // Has to come before the first take_fail, so that a failure planned in the environment can
    // already hit this init.
    apply_env(l);
    if (take_fail(l, "init", nullptr)) return -1;
    l.initialised = true;
    l.stop = false;
    // A loop that has not yet woken after a stop would find stop false again and carry on; the
    // changed epoch makes it end.
    ++l.epoch;
    l.cv.notify_all();
    if (take_fail(l, "hndlr", nullptr)) {
        // Init still succeeds here but hands out -1. The next id is not used up, and
        // ZelkNetFifo_Create then refuses every configuration until another init gives a valid
        // one.
        l.hndlr = -1;
    } else {
        l.hndlr = l.next_hndlr;
        // Ids cycle through 3 to 10: after 10 comes 3.
        l.next_hndlr = l.next_hndlr == 10 ? 3 : l.next_hndlr + 1;
    }
    if (event_hndlr) *event_hndlr = l.hndlr;
    return 0;
}

extern "C" int ZelkNetFifo_Reg_cbFifoEvent(ZelkNetFifo_FifoEventCb cb, uint32_t)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.fifo_cb = cb;
    return 0;
}

extern "C" int ZelkNetFifo_Reg_cbControlEvent(ZelkNetFifo_ControlEventCb cb, uint32_t)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.ctrl_cb = cb;
    return 0;
}

// Body of the event thread: it takes events in posting order and calls the registered callbacks
// until a stop or a new init. Called after a stop with no init in between, it does not enter the
// loop.
extern "C" void *ZelkNetFifo_ExecEventProcess(void *)
{
    pthread_setname_np(pthread_self(), "netfifo_event");
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    // Taken at entry, so a later init or reset is noticed even if it happens while a callback is
    // running.
    const uint64_t epoch = l.epoch, reset_gen = l.reset_gen;
    // One event loop delivers at a time; a thread that comes after a stop,
    // or while another loop runs, delivers nothing.
    if (!l.stop && l.loops == 0) {
        ++l.loops;
        for (;;) {
            // Stop and a new epoch are tested without regard to hold, so held events cannot keep
            // the loop from ending.
            l.cv.wait(g, [&] { return l.stop || l.epoch != epoch || (!l.events.empty() && l.hold == 0); });
            if (l.stop || l.epoch != epoch) break;
            Event e = l.events.front();
            l.events.pop_front();
            // Copied under the lock because registration or ZelkNetFifo_release may change them
            // once it is dropped.
            ZelkNetFifo_FifoEventCb fcb = l.fifo_cb;
            ZelkNetFifo_ControlEventCb ccb = l.ctrl_cb;
            ++l.delivering;
            // Callbacks run unlocked so that they can call back into the library, for instance to
            // peek and remove the entry just announced; with the lock held that would deadlock. An
            // event whose callback is null is dropped.
            g.unlock();
            if (e.control) {
                if (ccb) ccb(e.code);
            } else if (fcb) {
                fcb((void *)(uintptr_t)e.handle, e.code);
            }
            g.lock();
            --l.delivering;
            // Wakes nf_feed_wait_events, which also waits for the running callback to return.
            l.cv.notify_all();
        }
        --l.loops;
    }
    if (l.hang_after_stop) {
        // Stays in the library after the stop, delivering nothing, until the
        // feed is reset.
        ++l.hung;
        l.cv.notify_all();
        l.cv.wait(g, [&] { return l.reset_gen != reset_gen; });
        --l.hung;
    }
    l.cv.notify_all();
    return nullptr;
}

// Entry i describes stream i, so the count is the highest defined index plus one, not the number
// defined: with streams 0 and 2 set it is 3 and entry 1 stays zeroed.
extern "C" int ZelkNetFifo_GetMediaStreamIDList(MediaStreamIdList *list)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!list || !l.initialised || take_fail(l, "list", nullptr)) return -1;
    std::memset(list, 0, sizeof *list);
    int n = 0;
    for (int i = 0; i < ZELK_NETFIFO_MAX_STREAMS; ++i) {
        if (!l.streams[i].defined) continue;
        n = i + 1;
        // At most 63 bytes are copied into the zeroed record, so a longer name is cut and still
        // ends in a null byte.
        std::strncpy(list->entry[i].name, l.streams[i].name.c_str(), 63);
        list->entry[i].active = (uint32_t)l.streams[i].active;
    }
    // An override changes only the reported number; the entries filled stay the same.
    list->count = l.stream_count_override >= 0 ? l.stream_count_override : n;
    return 0;
}

extern "C" int ZelkNetFifo_GetMediaInfo(int index, MediaInfo *info)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    int delay_ms = 0;
    if (take_fail(l, "info_delay", &delay_ms) && delay_ms > 0) {
        // the camera side answers slowly (lets tests widen race windows)
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // Arguments and library state are checked after relocking, so a release during the delay
        // makes this call return -1.
        g.lock();
    }
    if (!info || !l.initialised || index < 0 || index >= ZELK_NETFIFO_MAX_STREAMS ||
        take_fail(l, "info", nullptr))
        return -1;
    std::memset(info, 0, sizeof *info);
    Stream &s = l.streams[index];
    int n = 0;
    for (int i = 0; i < ZELK_NETFIFO_MAX_TRACKS; ++i) {
        Track &t = s.track[i];
        if (!t.defined) continue;
        // Same counting as in the stream list: gaps between tracks are reported as zeroed records.
        n = i + 1;
        MediaTrack &m = info->track[i];
        m.codec = t.def.codec;
        m.TimeScale = t.def.timescale;
        m.TimePerFrame = t.def.time_per_frame;
        m.hCodec = t.def.hcodec;
        m.buf_base = (uint32_t)(uintptr_t)t.mem;
        // First address past the buffer. A frame that starts near the end continues at buf_base,
        // so the reader needs both values to follow it.
        m.buf_limit = (uint32_t)(uintptr_t)t.mem + t.size;
        m.samplerate = t.def.samplerate;
        m.channels = t.def.channels;
        m.type = t.def.type;
    }
    info->track_count = (uint8_t)(s.track_count_override >= 0 ? s.track_count_override : n);
    return 0;
}

// The values are a starting point that ZelkNetFifo_Create does not accept as they are: the reader
// fills in hCodec, 256 entries, mode 1 and the init's handler id, and leaves the reserved words
// alone.
extern "C" int ZelkNetFifo_GetDefaultCFG(NetFifoCfg *cfg)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!cfg || take_fail(l, "cfg", nullptr)) return -1;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->entry_size = kDefaultEntries;
    cfg->mode = kDefaultMode;
    cfg->event_hndlr = -1;
    for (int i = 0; i < 3; ++i) cfg->reserved[i] = kDefaultReserved[i];
    return 0;
}

// Finds the track by its codec handle and ties it to the first free fifo slot. Each refusal
// returns null with its reason in last_error.
extern "C" void *ZelkNetFifo_Create(NetFifoCfg *cfg)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!cfg || !l.initialised) return refuse(l, 0, "create: no configuration or not initialised"), nullptr;
    if (take_fail(l, "create", nullptr)) return refuse(l, 0, "create: injected failure"), nullptr;
    // Tracks without an encoder have handle 0, so letting it through could match one of them.
    if (cfg->hCodec == 0) return refuse(l, 0, "create: codec handle 0"), nullptr;
    if (cfg->entry_size != kFifoEntries)
        return refuse(l, 0, "create: " + std::to_string(cfg->entry_size) + " entries, the fifo holds 256"), nullptr;
    if (cfg->mode != kModeEveryEntry) return refuse(l, 0, "create: mode " + std::to_string(cfg->mode)), nullptr;
    // The second test is needed after an init that handed out -1: the default configuration also
    // holds -1 and would otherwise compare equal.
    if (cfg->event_hndlr != l.hndlr || l.hndlr < 0)
        return refuse(l, 0, "create: event handler " + std::to_string(cfg->event_hndlr)), nullptr;
    // Words are numbered from hCodec as 0, so the reserved ones are words 4 to 6.
    for (int i = 0; i < 3; ++i)
        if (cfg->reserved[i] != kDefaultReserved[i])
            return refuse(l, 0, "create: word " + std::to_string(4 + i) + " changed"), nullptr;
    for (int s = 0; s < ZELK_NETFIFO_MAX_STREAMS; ++s) {
        for (int t = 0; t < ZELK_NETFIFO_MAX_TRACKS; ++t) {
            Track &tr = l.streams[s].track[t];
            // The first match in stream and track order decides; if it cannot be used, no later
            // track with the same handle is tried.
            if (!tr.defined || tr.def.hcodec != cfg->hCodec) continue;
            if (tr.fifo >= 0 || !tr.mem) return refuse(l, 0, "create: the track has a fifo"), nullptr;
            for (int i = 0; i < kMaxFifos; ++i) {
                if (l.fifos[i].used) continue;
                l.fifos[i].used = true;
                l.fifos[i].stream = s;
                l.fifos[i].track = t;
                l.fifos[i].capacity = cfg->entry_size;
                l.fifos[i].entries.clear();
                tr.fifo = i;
                // Each new fifo starts writing at the beginning of the buffer, so
                // nf_feed_set_write_offset only has an effect on it when called after this point.
                tr.wpos = 0;
                tr.used = 0;
                l.cv.notify_all();   // a feed waiting for the fifo (nf_feed_wait_fifo)
                return (void *)(uintptr_t)handle_of(i);
            }
            return refuse(l, 0, "create: no fifo left"), nullptr;
        }
    }
    return refuse(l, 0, "create: no track with that codec handle"), nullptr;
}

// Stores the value unchecked, in call order, for nf_feed_statuses.
extern "C" int ZelkNetFifo_ReportStatus(uint32_t status)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.statuses.push_back(status);
    l.cv.notify_all();
    return 0;
}

// Copies the oldest descriptor and leaves the entry queued, so repeated peeks give the same one.
// Its bytes stay charged to the buffer until it is removed, which keeps nf_feed_frame from
// overwriting them while the reader uses them.
extern "C" int ZelkNetFifo_PeekEntry(NetFifoEntryReq *req, NetFifoEntryDesc *desc)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!req || !desc) return refuse(l, -1, "peek: no request");
    int code = 0;
    // An injected code of 0 would look like success, so it becomes -5.
    if (take_fail(l, "peek", &code)) return refuse(l, code ? code : -5, "peek: injected failure");
    int f = fifo_of(l, req->fifo);
    if (f < 0) return refuse(l, -2, "peek: unknown fifo");
    if (req->count != 0) return refuse(l, kBadRequest, "peek: count " + std::to_string(req->count));
    // An empty fifo is an ordinary result for a reader that drains until nothing is left, but it
    // too replaces the last error.
    if (l.fifos[f].entries.empty()) return refuse(l, -3, "peek: empty");
    *desc = l.fifos[f].entries.front().desc;
    return 0;
}

// Gives up the oldest entries and their buffer space; the reader must be done with the bytes. It
// is all or nothing: asking for 3 when 2 are queued removes none.
extern "C" int ZelkNetFifo_RemoveEnrty(NetFifoEntryReq *req)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (!req) return refuse(l, -1, "remove: no request");
    int f = fifo_of(l, req->fifo);
    if (f < 0) return refuse(l, -2, "remove: unknown fifo");
    if (req->count == 0 || req->count > l.fifos[f].entries.size())
        return refuse(l, kBadRequest, "remove: count " + std::to_string(req->count) + " of " +
                                          std::to_string(l.fifos[f].entries.size()) + " entries");
    Track &t = l.streams[l.fifos[f].stream].track[l.fifos[f].track];
    for (uint32_t i = 0; i < req->count; ++i) {
        t.used -= l.fifos[f].entries.front().charged;
        l.fifos[f].entries.pop_front();
    }
    // Wakes a feed waiting for space in nf_feed_frame or for an empty fifo in
    // nf_feed_wait_drained.
    l.cv.notify_all();
    return 0;
}

// Drops the fifo with whatever it still holds. Events already posted for its handle stay queued
// and can still reach the callback.
extern "C" int ZelkNetFifo_Delete(void *fifo)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    int f = fifo_of(l, (uint32_t)(uintptr_t)fifo);
    if (f < 0) return -1;
    Fifo &fi = l.fifos[f];
    // The track is unlinked before the slot is cleared, since the slot's stream and track are
    // needed to find it.
    l.streams[fi.stream].track[fi.track].fifo = -1;
    l.streams[fi.stream].track[fi.track].used = 0;
    fi = Fifo{};
    // A frame waiting for space now finds no fifo and returns -1 without waiting for its timeout.
    l.cv.notify_all();
    return 0;
}

extern "C" int ZelkNetFifo_StopEventProcess(void)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    // An injected failure leaves the stop flag as it was, so a running loop goes on delivering.
    if (take_fail(l, "stop", nullptr)) return -1;
    // Stays set until the next init. The call does not wait for the loop to end or for a running
    // callback to return.
    l.stop = true;
    l.cv.notify_all();
    return 0;
}

// Ends the session: callbacks, queued events and fifos go, while the stream table, tracks and
// reported statuses stay for a next init.
extern "C" int ZelkNetFifo_release(void)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    // The track buffers stay mapped: a reader may still be reading an entry.
    l.stop = true;
    l.initialised = false;
    l.fifo_cb = nullptr;
    l.ctrl_cb = nullptr;
    l.events.clear();
    for (int i = 0; i < kMaxFifos; ++i) {
        if (!l.fifos[i].used) continue;
        l.streams[l.fifos[i].stream].track[l.fifos[i].track].fifo = -1;
        l.streams[l.fifos[i].stream].track[l.fifos[i].track].used = 0;
        l.fifos[i] = Fifo{};
    }
    l.cv.notify_all();
    return 0;
}

// ---- camera side -----------------------------------------------------------------

void nf_feed_reset()
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    for (Stream &s : l.streams) {
        for (Track &t : s.track)
            if (t.mem) munmap(t.mem, t.size);
        s = Stream{};
    }
    for (Fifo &f : l.fifos) f = Fifo{};
    l.events.clear();
    l.statuses.clear();
    l.fails.clear();
    l.stream_count_override = -1;
    l.seq = 0;
    l.hang_after_stop = false;
    l.last_error.clear();
    l.hold = 0;
    ++l.reset_gen;   // event threads held after a stop return
    l.cv.notify_all();
}

int nf_feed_set_stream(int idx, const char *name, int active)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (idx < 0 || idx >= ZELK_NETFIFO_MAX_STREAMS) return -1;
    l.streams[idx].defined = true;
    l.streams[idx].name = name ? name : "";
    l.streams[idx].active = active;
    return 0;
}

void nf_feed_set_stream_count(int count)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.stream_count_override = count;
}

// Defines a track or changes it while no fifo reads it. The stream itself need not have been set.
int nf_feed_set_track(int stream, int track, const nf_track_def &def)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (stream < 0 || stream >= ZELK_NETFIFO_MAX_STREAMS || track < 0 ||
        track >= ZELK_NETFIFO_MAX_TRACKS || def.buffer_size == 0)
        return -1;
    Track &t = l.streams[stream].track[track];
    // A fifo's entries point into the buffer, which might be unmapped below.
    if (t.fifo >= 0) return -1;
    // A buffer of unchanged size is kept, so the track's base address stays the same across a
    // redefinition.
    if (!t.mem || t.size != def.buffer_size) {
        if (t.mem) munmap(t.mem, t.size);
        t.mem = map_low(def.buffer_size);
        if (!t.mem) return -1;
        t.size = def.buffer_size;
    }
    t.def = def;
    t.defined = true;
    t.wpos = 0;
    return 0;
}

void nf_feed_set_track_count(int stream, int count)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (stream >= 0 && stream < ZELK_NETFIFO_MAX_STREAMS) l.streams[stream].track_count_override = count;
}

// Works before init as well: the event stays queued until an event loop takes it.
int nf_feed_control(uint32_t code)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    post(l, true, 0, code);
    return 0;
}

int nf_feed_frame(int stream, int track, uint8_t type, uint64_t pts, const void *data,
                  uint32_t size, int timeout_ms)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t) return -2;
    if (size == 0 || size > t->size) return -3;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Without a fifo this is false, so the call goes on to return -1 instead of waiting for space
    // that nobody would free.
    auto full = [&] {
        return t->fifo >= 0 && (t->size - used_bytes(l, *t) < size ||
                                l.fifos[t->fifo].entries.size() >= l.fifos[t->fifo].capacity);
    };
    while (full()) {
        // The condition is tested once more after the timeout, so space freed at the last moment
        // is still used.
        if (l.cv.wait_until(g, deadline) == std::cv_status::timeout && full()) return -4;
    }
    if (t->fifo < 0) return -1;
    uint32_t first = size;
    // A frame may wrap. With a buffer of 1000 bytes, wpos 900 and size 300, 100 bytes go to the
    // end and 200 to the start; the entry says address base + 900 and size 300, and wpos becomes
    // 200.
    if (t->wpos + size > t->size) first = t->size - t->wpos;
    const uint8_t *src = (const uint8_t *)data;
    std::memcpy(t->mem + t->wpos, src, first);
    if (first < size) std::memcpy(t->mem, src + first, size - first);
    NetFifoEntryDesc d{};
    d.pts = pts;
    d.type = type;
    d.addr = (uint32_t)(uintptr_t)t->mem + t->wpos;
    d.size = size;
    t->wpos = (t->wpos + size) % t->size;
    // The lock has been held since full() was last false, so the slot and the space it found are
    // still there.
    return queue_entry(l, *t, d, size);
}

int nf_feed_end_mark(int stream, int track, bool by_size)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t) return -2;
    NetFifoEntryDesc d{};
    // On an audio track the by-size mark has type 8 and size 0xFFFFFF; on other tracks it has type
    // 1.
    d.type = by_size ? (t->def.type == ZELK_NETFIFO_TRACK_AUDIO ? ZELK_NETFIFO_ENTRY_AUDIO : 1)
                     : ZELK_NETFIFO_ENTRY_EOS;
    d.addr = (uint32_t)(uintptr_t)t->mem + t->wpos;
    d.size = by_size ? ZELK_NETFIFO_EOS_SIZE : 0;
    return queue_entry(l, *t, d);
}

// Address and size are neither checked nor charged, so they need not lie within the track buffer.
int nf_feed_raw_entry(int stream, int track, uint8_t type, uint64_t pts, uint32_t addr,
                      uint32_t size)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t) return -2;
    NetFifoEntryDesc d{};
    d.type = type;
    d.pts = pts;
    d.addr = addr;
    d.size = size;
    return queue_entry(l, *t, d);
}

// Posts an event without an entry. It is queued behind frame-ready events already posted, so it
// overtakes none of them.
int nf_feed_fifo_eos(int stream, int track)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t || t->fifo < 0) return -1;
    post(l, false, handle_of(t->fifo), ZELK_NETFIFO_EVENT_EOS);
    return 0;
}

// Lets a short frame cross the end of the buffer: offset 990 in a buffer of 1000 splits a 30-byte
// frame into 10 and 20 bytes. Refused while frames are queued, as their space is counted back from
// the write position.
int nf_feed_set_write_offset(int stream, int track, uint32_t offset)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t || offset >= t->size || used_bytes(l, *t) != 0) return -1;
    t->wpos = offset;
    return 0;
}

uint32_t nf_feed_track_base(int stream, int track)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    return t ? (uint32_t)(uintptr_t)t->mem : 0;
}

void nf_feed_hold_events(bool hold)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    // A count, not a flag: after two holds, two releases are needed before the loop delivers
    // again.
    l.hold += hold ? 1 : -1;
    l.cv.notify_all();
}

void nf_feed_set_stop_mode(bool hang)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.hang_after_stop = hang;
}

int nf_feed_event_threads(int *held)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    if (held) *held = l.hung;
    return l.loops;
}

int nf_feed_wait_held(int n, int timeout_ms)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    return l.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return l.hung >= n; }) ? 0 : -1;
}

std::string nf_feed_last_error()
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    return l.last_error;
}

// A new plan for an operation replaces the old one, and a count of 0 cancels it. Names not in the
// table, or null, give -1.
int nf_feed_fail(const char *op, int count, int code)
{
    static const char *ops[] = {"init", "hndlr", "list", "info", "cfg", "create", "peek", "stop", "info_delay"};
    bool known = false;
    for (const char *o : ops) known = known || (op && std::strcmp(o, op) == 0);
    if (!known) return -1;
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.fails[op] = {count, code};
    return 0;
}

std::vector<uint32_t> nf_feed_statuses()
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    return l.statuses;
}

int nf_feed_fifo_count()
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    int n = 0;
    for (const Fifo &f : l.fifos) n += f.used ? 1 : 0;
    return n;
}

int nf_feed_entries(int stream, int track)
{
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    Track *t = track_at(l, stream, track);
    if (!t || t->fifo < 0) return -1;
    return (int)l.fifos[t->fifo].entries.size();
}

int nf_feed_wait_drained(int stream, int track, int timeout_ms)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    auto done = [&] {
        // Looked up again at each wake-up, because a reset may have undefined the track meanwhile;
        // that counts as drained.
        Track *t = track_at(l, stream, track);
        return !t || t->fifo < 0 || l.fifos[t->fifo].entries.empty();
    };
    return l.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), done) ? 0 : -1;
}

int nf_feed_wait_fifo(int stream, int track, int timeout_ms)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    // Checked only once, at the start; a track that is undefined later leads to the timeout result
    // -1.
    if (!track_at(l, stream, track)) return -2;
    auto made = [&] {
        Track *t = track_at(l, stream, track);
        return t && t->fifo >= 0;
    };
    return l.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), made) ? 0 : -1;
}

// Times out with -1 when events are held, when no loop is running to take queued ones, or when
// called from inside a callback, which itself counts as a delivery in progress.
int nf_feed_wait_events(int timeout_ms)
{
    Lib &l = lib();
    std::unique_lock<std::mutex> g(l.lock);
    auto done = [&] { return l.events.empty() && l.delivering == 0; };
    return l.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), done) ? 0 : -1;
}
