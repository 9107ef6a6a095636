#pragma once
// The RTSP server's threads. GStreamer's own pool gives every media (one per
// client here) a thread of its own that only runs the media's bus watch and
// its preparation; this pool runs all of them on one shared thread,
// "rtsp/media", and keeps GStreamer's pool of client threads (requests and
// the interleaved TCP writes), recycled once `client_threads` exist.
#include <gst/rtsp-server/rtsp-server.h>

namespace kit::gateway::rtsp {

// A new pool (transfer full) for gst_rtsp_server_set_thread_pool.
GstRTSPThreadPool* NewRtspThreadPool(int client_threads);
// Ends the shared media thread; after the server's clients are gone.
void StopRtspThreadPool(GstRTSPThreadPool* pool);

}  // namespace kit::gateway::rtsp
