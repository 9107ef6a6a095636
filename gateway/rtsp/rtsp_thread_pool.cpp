#include "rtsp/rtsp_thread_pool.h"

#include <mutex>
#include <thread>
#include <utility>

#include "kernel/thread_name.h"

namespace kit::gateway::rtsp {
namespace {

// The media threads' one main loop and the thread that runs it.
struct SharedMediaThread {
  std::mutex mutex;
  GstRTSPThread* thread = nullptr;  // our reference; reused by every media
  std::thread runner;
  bool stopped = false;
};

struct KitRtspThreadPool {
  GstRTSPThreadPool parent;
  SharedMediaThread* media;
};

struct KitRtspThreadPoolClass {
  GstRTSPThreadPoolClass parent_class;
};

GType KitRtspThreadPoolType();
GstRTSPThreadPoolClass* parent_class = nullptr;

KitRtspThreadPool* AsKitPool(GstRTSPThreadPool* pool) {
  return reinterpret_cast<KitRtspThreadPool*>(
      G_TYPE_CHECK_INSTANCE_CAST(pool, KitRtspThreadPoolType(), KitRtspThreadPool));
}

GstRTSPThread* GetThread(GstRTSPThreadPool* pool, GstRTSPThreadType type, GstRTSPContext* ctx) {
  if (type != GST_RTSP_THREAD_TYPE_MEDIA) return parent_class->get_thread(pool, type, ctx);
  SharedMediaThread& media = *AsKitPool(pool)->media;
  std::lock_guard lock(media.mutex);
  if (media.stopped) return nullptr;
  if (media.thread == nullptr) {
    media.thread = gst_rtsp_thread_new(GST_RTSP_THREAD_TYPE_MEDIA);
    GMainContext* context = media.thread->context;
    GMainLoop* loop = media.thread->loop;
    media.runner = std::thread([context, loop] {
      kit::platform::NameThisThread("rtsp/media");
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  // The media's gst_rtsp_thread_stop gives back this use; ours keeps the
  // loop running between media.
  return gst_rtsp_thread_reuse(media.thread) ? media.thread : nullptr;
}

void Finalize(GObject* object) {
  auto* self = reinterpret_cast<KitRtspThreadPool*>(object);
  StopRtspThreadPool(&self->parent);
  delete self->media;
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
  parent_class = static_cast<GstRTSPThreadPoolClass*>(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  static_cast<GstRTSPThreadPoolClass*>(klass)->get_thread = GetThread;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<KitRtspThreadPool*>(instance)->media = new SharedMediaThread;
}

GType KitRtspThreadPoolType() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_RTSP_THREAD_POOL, "KitRtspThreadPool", sizeof(KitRtspThreadPoolClass), ClassInit,
      sizeof(KitRtspThreadPool), InstanceInit, GTypeFlags(0));
  return type;
}

}  // namespace

GstRTSPThreadPool* NewRtspThreadPool(int client_threads) {
  auto* pool = static_cast<GstRTSPThreadPool*>(g_object_new(KitRtspThreadPoolType(), nullptr));
  gst_rtsp_thread_pool_set_max_threads(pool, client_threads);
  return pool;
}

void StopRtspThreadPool(GstRTSPThreadPool* pool) {
  SharedMediaThread& media = *AsKitPool(pool)->media;
  GstRTSPThread* thread = nullptr;
  {
    std::lock_guard lock(media.mutex);
    media.stopped = true;
    thread = std::exchange(media.thread, nullptr);
  }
  if (thread == nullptr) return;
  GMainContext* context = g_main_context_ref(thread->context);
  g_main_loop_quit(thread->loop);
  if (media.runner.joinable()) media.runner.join();
  // Our use is given back as the library expects: the last stop attaches the
  // source whose end frees the thread (freeing it by unref alone makes the
  // library unref a source that was never made). Nothing runs the loop any
  // more, so that source is dispatched here.
  gst_rtsp_thread_stop(thread);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
}

}  // namespace kit::gateway::rtsp
