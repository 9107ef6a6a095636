/*
 * Stravo: access to the audio/video stream of one network video server.
 *
 * A caller creates a server object, connects it (a login exchange and a
 * stream request, both on TCP port 80 of the server), reads the stream
 * description, then pulls complete frames from the object's queue while the
 * object's own receive thread fills it:
 *
 *   OXC_CreateObject -> OXC_Connect -> OXC_GetAVInfo (and OXC_GetMACInfo)
 *   -> repeatedly OXC_IsSafeConnected, OXC_GetFrameQueueSize,
 *      OXC_GetAudioVideoData -> OXC_Disconnect -> OXC_DestroyObject
 *
 * A disconnected object may be connected again. Out-parameters may be null;
 * a null out-parameter is skipped.
 *
 * Errors: a handle of 0, or one that names no live object, and the caller
 * errors named below are refused by throwing a C++ exception (the library's
 * RuntimeError) out of the call; C callers must therefore never pass such
 * values. The library catches none of its own exceptions.
 *
 * Trace lines: the library writes short lines on its connects and threads
 * to standard output. The environment variable STRAVO_TRACE, read when the
 * library loads, sends them to standard error ("stderr") or nowhere
 * ("off"). A host that sets a trace callback (OXC_SetTraceCallback) gets
 * them instead, whatever STRAVO_TRACE says.
 *
 * Threads: any call may come from any thread, but OXC_Connect,
 * OXC_Disconnect and OXC_DestroyObject must not run concurrently on one
 * object, and a handle must not be used once OXC_DestroyObject has begun.
 */
#ifndef STRAVO_H
#define STRAVO_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define OXC_API __attribute__((visibility("default")))
#else
#define OXC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Names one server object; 0 names none. */
typedef uint32_t OXC_Handle;

/* Why OXC_Connect failed. */
typedef enum OXC_ErrorCode {
  OXC_ErrNone = 0,    /* connected; the stream is running */
  OXC_ErrConnect = 1, /* opening the data connection failed */
  OXC_ErrLogin = 2,   /* opening the command connection or the login failed */
  OXC_ErrStream = 4   /* the stream description did not arrive in time */
} OXC_ErrorCode;

/* Frame types reported by OXC_GetAudioVideoData. */
enum { OXC_FrameVideo = 0, OXC_FrameAudio = 1 };

/* Extension: what a trace line is about. */
typedef enum OXC_TraceTopic {
  OXC_TraceConnection = 0, /* sockets: connects, failed sends and receives, disconnects */
  OXC_TraceLogin = 1,      /* a login answered: the MAC address it read */
  OXC_TraceStream = 2,     /* the stream description, faults in the stream */
  OXC_TraceThread = 3,     /* receive threads starting and leaving */
  OXC_TraceFault = 4       /* exceptions the library caught, clock faults */
} OXC_TraceTopic;

/* One trace line: its topic and its text without the line end, valid only
 * during the call. */
typedef void (*OXC_TraceCallback)(void* context, OXC_TraceTopic topic, const char* line);

/* Extension (beside the eleven functions below): hands every trace line of
 * the library, from now on and for every object, to callback(context, ...)
 * instead of writing it; a null callback goes back to writing them where
 * STRAVO_TRACE says. The calls come from whichever thread traces (the
 * caller's own during OXC_Connect, the receive threads), one at a time; once
 * OXC_SetTraceCallback returns, the previous callback is not called again,
 * so its context may go. The callback must return quickly and must not call
 * the library. */
OXC_API void OXC_SetTraceCallback(OXC_TraceCallback callback, void* context);

/* Creates a server object and starts its receive thread. The argument is
 * ignored. Returns 0 if the object cannot be created. */
OXC_API OXC_Handle OXC_CreateObject(uint32_t reserved);

/* Disconnects the object, stops its receive thread and destroys it, freeing
 * every queued frame. */
OXC_API void OXC_DestroyObject(OXC_Handle inst_ptr);

/* Connects to the server at address (dotted IPv4 or host name): opens the
 * data connection, logs in with user and password on a short command
 * connection (reading the MAC address), requests the stream and waits up to
 * 180 s for its description. Writes the reason to *error (if error is not
 * null) and returns true on success. A connected object is disconnected
 * first. */
OXC_API bool OXC_Connect(OXC_Handle inst_ptr, const char* address, const char* user,
                         const char* password, OXC_ErrorCode* error);

/* Closes the data connection and empties the queue. True if a connection
 * was open and is now closed. */
OXC_API bool OXC_Disconnect(OXC_Handle inst_ptr);

/* True while a connect runs on the data or the command connection. */
OXC_API bool OXC_IsConnecting(OXC_Handle inst_ptr);

/* False while connecting; otherwise true if the data connection is open. */
OXC_API bool OXC_IsSafeConnected(OXC_Handle inst_ptr);

/* False while connecting; otherwise true if the data connection is closed. */
OXC_API bool OXC_IsSafeDisconnected(OXC_Handle inst_ptr);

/* The stream description: picture width and height in pixels, audio format
 * (0 A-law, 1 u-law) and bit-rate index (0..3 for 16, 24, 32, 40 kbit/s).
 * True if the width is greater than 0. */
OXC_API bool OXC_GetAVInfo(OXC_Handle inst_ptr, int* width, int* height, int* audio_format,
                           int* bit_rate);

/* Copies the 6 MAC address bytes read at the last login (zeros before any)
 * to mac, if mac is not null. */
OXC_API void OXC_GetMACInfo(OXC_Handle inst_ptr, unsigned char* mac);

/* Number of frames waiting in the queue (a snapshot). */
OXC_API int OXC_GetFrameQueueSize(OXC_Handle inst_ptr);

/* Takes the oldest frame out of the queue. Writes its type (OXC_FrameVideo
 * or OXC_FrameAudio), key flag, picture size (0 for audio), sample rate
 * (8000 for audio, 0 for video) and byte size to the non-null
 * out-parameters and copies its bytes to data_buffer_ptr. Returns false with
 * *size 0 when the queue is empty, and false with *size set and the frame
 * left in place when buffer_size is smaller than the frame: call again with
 * a buffer that large. A key frame starts with the stream's video object
 * layer header; an audio payload is G.726 ADPCM as the server sent it.
 * data_buffer_ptr must not be null and buffer_size must be positive. */
OXC_API bool OXC_GetAudioVideoData(OXC_Handle inst_ptr, int* type, bool* key_frame, int* width,
                                   int* height, int* sample_rate, int* size,
                                   unsigned char* data_buffer_ptr, int buffer_size);

/* Extension (beside the eleven functions above): waits, without using the
 * processor, until a frame is in the queue, the connection is lost or
 * timeout_ms milliseconds have passed. Lost means closed with no connect
 * and no reconnect under way; the object's own reconnect after a corrupt
 * stream is waited through. A timeout_ms of 0 only looks; a negative one
 * waits without a time limit. Returns true if a frame is waiting: take it
 * with OXC_GetAudioVideoData.
 *
 *   while (OXC_WaitForData(server, -1))
 *     OXC_GetAudioVideoData(server, ...);
 */
OXC_API bool OXC_WaitForData(OXC_Handle inst_ptr, int timeout_ms);

/* Extension: makes the OXC_WaitForData under way on the object return at
 * once, as on a time-out; with none under way, the next one does. For a
 * host thread that sleeps in OXC_WaitForData and is to be stopped. */
OXC_API void OXC_InterruptWait(OXC_Handle inst_ptr);

/* Extension: the items the object's queue has dropped since it was created
 * for want of room: a backlog of frames emptied at once when the caller
 * fell behind, the frames skipped after it until the next key frame, and
 * audio payloads refused while the queue was full. */
OXC_API uint64_t OXC_GetQueueDrops(OXC_Handle inst_ptr);

/* Extension: with `blocking` true the object's receive thread sleeps on the
 * data socket until bytes arrive, the connection ends or the idle time-out
 * is due, instead of looking every 16 or 66 ms: a stream costs one wake-up
 * per chunk it sends and none while it sends nothing. False, the default,
 * is the library's own polling. For a host that takes frames as they
 * arrive (OXC_WaitForData). */
OXC_API void OXC_SetBlockingReceive(OXC_Handle inst_ptr, bool blocking);

#ifdef __cplusplus
}
#endif

#endif /* STRAVO_H */
