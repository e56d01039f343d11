/* Net-fifo library: the path by which the camera's encoder hands its video
 * and audio frames from the real-time side to Linux. The frames stay in
 * circular track buffers mapped into the reader's address space; the reader
 * creates one fifo per track, is told of each new entry through a callback on
 * the library's event thread, peeks the oldest entry, uses its bytes in place
 * and removes it.
 *
 * Records are little-endian with 32-bit addresses. */
#ifndef ZELK_NETFIFO_H
#define ZELK_NETFIFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_NETFIFO_MAX_STREAMS 16
#define ZELK_NETFIFO_MAX_TRACKS 4

/* Control events (argument of the control callback). */
#define ZELK_NETFIFO_CTRL_ENCODE_START 1
#define ZELK_NETFIFO_CTRL_ENCODE_STOP 2
#define ZELK_NETFIFO_CTRL_ENCODE_ABORT 3
#define ZELK_NETFIFO_CTRL_ENCODE_STOP_ALT 6

/* Fifo events (second argument of the fifo callback). */
#define ZELK_NETFIFO_EVENT_EOS 0x4000001u
#define ZELK_NETFIFO_EVENT_FRAME_READY 0x4000002u

/* Status values of ZelkNetFifo_ReportStatus. */
#define ZELK_NETFIFO_STATUS_START 1
#define ZELK_NETFIFO_STATUS_END 2
#define ZELK_NETFIFO_STATUS_ABORT 3

/* Track types. */
#define ZELK_NETFIFO_TRACK_VIDEO 1
#define ZELK_NETFIFO_TRACK_AUDIO 2

/* Entry types: 1..4 video frames, 8 audio frame, 0xFF end-of-stream mark. */
#define ZELK_NETFIFO_ENTRY_AUDIO 8
#define ZELK_NETFIFO_ENTRY_EOS 0xFF
#define ZELK_NETFIFO_EOS_SIZE 0xFFFFFFu

typedef struct {
    char name[64];
    uint32_t active;
} MediaStreamIdEntry;

typedef struct {
    int32_t count;
    MediaStreamIdEntry entry[ZELK_NETFIFO_MAX_STREAMS];
} MediaStreamIdList;

typedef struct {
    uint32_t codec;        /* 0 */
    uint32_t TimeScale;    /* 4 */
    uint32_t TimePerFrame; /* 8 */
    uint32_t reserved0;    /* 12 */
    uint32_t hCodec;       /* 16: 0 = no encoder */
    uint32_t buf_base;     /* 20 */
    uint32_t buf_limit;    /* 24: end of the buffer (exclusive) */
    int32_t samplerate;    /* 28 */
    uint8_t reserved1;     /* 32 */
    uint8_t channels;      /* 33 */
    uint8_t reserved2[26]; /* 34 */
    uint8_t type;          /* 60 */
    uint8_t reserved3[3];
} MediaTrack;

typedef struct {
    MediaTrack track[ZELK_NETFIFO_MAX_TRACKS];
    uint8_t track_count;   /* 256 */
    uint8_t reserved[3];
} MediaInfo;

typedef struct {
    uint32_t hCodec;       /* the track's codec handle */
    uint32_t entry_size;   /* entries the fifo holds: 256 */
    uint32_t mode;         /* 1: a fifo event for every entry */
    int32_t event_hndlr;   /* the id that ZelkNetFifo_init gave */
    uint32_t reserved[3];  /* as ZelkNetFifo_GetDefaultCFG filled them */
} NetFifoCfg;

typedef struct {
    uint32_t fifo;         /* the fifo handle */
    uint32_t count;        /* peek: 0 (the oldest entry); remove: entries, 1 or more */
} NetFifoEntryReq;

typedef struct {
    uint32_t seq;          /* 0 */
    uint32_t reserved0;    /* 4 */
    uint64_t pts;          /* 8 */
    uint8_t type;          /* 16 */
    uint8_t reserved1[3];
    uint32_t addr;         /* 20 */
    uint32_t size;         /* 24 */
    uint32_t reserved2;    /* 28 */
} NetFifoEntryDesc;

typedef int (*ZelkNetFifo_FifoEventCb)(void *hndlr, uint32_t event);
typedef int (*ZelkNetFifo_ControlEventCb)(uint32_t cmd);

int ZelkNetFifo_init(int32_t *event_hndlr);
int ZelkNetFifo_Reg_cbFifoEvent(ZelkNetFifo_FifoEventCb cb, uint32_t arg);
int ZelkNetFifo_Reg_cbControlEvent(ZelkNetFifo_ControlEventCb cb, uint32_t arg);
void *ZelkNetFifo_ExecEventProcess(void *arg);
int ZelkNetFifo_GetMediaStreamIDList(MediaStreamIdList *list);
int ZelkNetFifo_GetMediaInfo(int index, MediaInfo *info);
int ZelkNetFifo_GetDefaultCFG(NetFifoCfg *cfg);
void *ZelkNetFifo_Create(NetFifoCfg *cfg);
int ZelkNetFifo_ReportStatus(uint32_t status);
int ZelkNetFifo_PeekEntry(NetFifoEntryReq *req, NetFifoEntryDesc *desc);
int ZelkNetFifo_RemoveEnrty(NetFifoEntryReq *req);
int ZelkNetFifo_Delete(void *fifo);
int ZelkNetFifo_StopEventProcess(void);
int ZelkNetFifo_release(void);

#ifdef __cplusplus
}
#endif

#endif
