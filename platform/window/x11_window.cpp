/*
 * Creates X11 windows and draws whole images into them. Each hosted window opens its own
 * connection, which its children share and which closes when the last window or context using it
 * is gone. One thread per connection sleeps in poll, empties Xlib's queue under the display lock,
 * then hands the events to registered windows under the dispatch lock. The dispatch lock and a
 * window's draw mutex are both taken before the display lock, not inside it. Server errors arrive
 * asynchronously, so calls that need a result clear the recorded error, send, sync and read it
 * back.
 */
#include "window/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kit::platform {
namespace {

class Connection;

// Xlib reports protocol errors through one process-wide handler whose
// default ends the process. Errors on our own connections (a window that the
// host destroyed under us, a refused shared-memory attach) are recorded and
// survived; everything else goes to the handler that was there before.
struct ErrorRouting {
  // RouteError holds this while it records, so a connection cannot be destroyed between being
  // found and being used.
  std::mutex mutex;
  // Raw pointers: a connection enters itself when constructed and removes itself before closing
  // its display.
  std::map<Display*, Connection*> connections;
  XErrorHandler previous = nullptr;
  bool installed = false;
};
ErrorRouting& Routing() {
  static ErrorRouting routing;
  return routing;
}
int RouteError(Display* display, XErrorEvent* error);

// The display lock. A thread that talks to the server (a draw, a resize)
// can make Xlib read events into its own queue, where a poll on the
// connection does not see them; unlocking then wakes the event thread, so
// that it can sleep until there is something to dispatch.
class DisplayLock {
 public:
  DisplayLock(Display* display, int wake_fd) : display_(display), wake_fd_(wake_fd) {}
  void lock() { mutex_.lock(); }
  void unlock() {
    // Read while the lock is still held, as other threads change the queue under it. The byte is
    // written after unlocking, so the woken event thread can take the lock.
    const bool queued = XQLength(display_) > 0;
    mutex_.unlock();
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (queued) (void)!write(wake_fd_, &byte, 1);
  }
  // The event thread's own: it empties the queue itself.
  std::mutex& quiet() { return mutex_; }

 private:
  std::mutex mutex_;
  Display* const display_;
  const int wake_fd_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // If the pipe cannot be made, dropping the pointer runs the destructor, which copes with
  // unopened descriptors and a thread that was not started, and closes the display.
  static std::shared_ptr<Connection> Open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto connection = std::shared_ptr<Connection>(new Connection(display));
    if (!connection->StartEvents()) return nullptr;
    return connection;
  }

  ~Connection() {
    // Set before the byte is written, so the thread sees it once poll returns. The thread uses
    // both the display and the pipe, so it is stopped before either is closed.
    quitting_ = true;
    const char byte = 0;
    if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
    if (events_.joinable()) {
      if (events_.get_id() == std::this_thread::get_id())
        events_.detach();
      else
        events_.join();
    }
    {
      std::lock_guard lock(Routing().mutex);
      Routing().connections.erase(display_);
    }
    XCloseDisplay(display_);
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  Display* display() const { return display_; }
  // Exists only after StartEvents succeeded; Open returns no connection without it.
  DisplayLock& lock() { return *x_lock_; }
  // Returns the last error code and resets it to 0, which means no error. Callers hold the display
  // lock from clearing to reading, so another thread's requests do not mix in.
  int TakeError() { return last_error_.exchange(0); }
  void RecordError(int code) { last_error_ = code; }
  bool shm_usable() const { return shm_usable_; }

  // Windows register for their notices; the dispatch lock keeps a window
  // from going away while its handler runs.
  void Register(::Window id, Window* window) {
    std::lock_guard lock(dispatch_mutex_);
    windows_[id] = window;
  }
  void Unregister(::Window id) {
    // On the event thread the caller is a handler inside Dispatch, which already holds this mutex,
    // and locking it again would deadlock. On another thread the lock waits until a running
    // handler has finished.
    std::unique_lock lock(dispatch_mutex_, std::defer_lock);
    if (events_.get_id() != std::this_thread::get_id()) lock.lock();
    windows_.erase(id);
  }

 private:
  explicit Connection(Display* display) : display_(display) {
    {
      std::lock_guard lock(Routing().mutex);
      Routing().connections[display_] = this;
      // Installed once per process: a second XSetErrorHandler would return RouteError itself as
      // the previous handler, and it would then call itself without end.
      if (!Routing().installed) {
        Routing().previous = XSetErrorHandler(RouteError);
        Routing().installed = true;
      }
    }
    int major, minor;
    Bool pixmaps;
    // Shared memory only helps a server on this machine.
    const char* name = DisplayString(display_);
    // A display name such as ":0" has no host part and counts as local, while "host:0" does not.
    shm_usable_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) && name && name[0] == ':';
  }

  bool StartEvents() {
    // The pipe comes first, as the display lock needs its write end, and the thread comes last, as
    // it uses both. Non-blocking ends keep an unlock from stalling on a full pipe and let the
    // drain loop end on an empty one.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    x_lock_ = std::make_unique<DisplayLock>(display_, wake_[1]);
    events_ = std::thread([this] { RunEvents(); });
    pthread_setname_np(events_.native_handle(), "x11-events");
    return true;
  }

  void RunEvents() {
    std::vector<XEvent> pending;
    while (!quitting_) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Sleeps until the server sends or another thread leaves events in
      // Xlib's queue (DisplayLock) or the connection closes.
      poll(fds, 2, -1);
      if (quitting_) break;
      char drained[64];
      // Emptied before the event queue is read, so a byte written after this point wakes the next
      // poll instead of being lost.
      while (read(wake_[0], drained, sizeof drained) > 0) {
      }
      {
        std::lock_guard lock(x_lock_->quiet());
        // XPending also reads what has arrived on the connection, and while it reports events
        // XNextEvent does not block.
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          pending.push_back(event);
        }
      }
      // Dispatched after the display lock is released, because handlers may draw or resize and
      // take that lock themselves.
      for (const XEvent& event : pending) Dispatch(event);
      pending.clear();
    }
  }

  void Dispatch(const XEvent& event);

  Display* display_;
  std::unique_ptr<DisplayLock> x_lock_;  // made with the wake pipe
  // Held while handlers run, and taken before the display lock by any thread that needs both.
  std::mutex dispatch_mutex_;
  std::map<::Window, Window*> windows_;
  std::atomic<int> last_error_{0};
  std::atomic<bool> quitting_{false};
  bool shm_usable_ = false;
  // -1 marks an end that was not opened, which the destructor checks.
  int wake_[2] = {-1, -1};
  std::thread events_;
};

// Errors on a listed display are stored for TakeError. For example, putting an image into a window
// the host has destroyed gives BadDrawable, code 9, and PutImage then returns false. For other
// displays the previous handler is called after the routing lock is released.
int RouteError(Display* display, XErrorEvent* error) {
  XErrorHandler previous;
  {
    std::lock_guard lock(Routing().mutex);
    auto it = Routing().connections.find(display);
    if (it != Routing().connections.end()) {
      it->second->RecordError(error->error_code);
      return 0;
    }
    previous = Routing().previous;
  }
  return previous ? previous(display, error) : 0;
}

// Image memory for one window, kept between frames and rebuilt when the size
// changes: shared memory where the server allows it, client memory otherwise.
class ImageCache {
 public:
  ~ImageCache() { Drop(); }

  // Call with the display lock held. The image stays owned by the cache and is valid until another
  // size is asked for or Drop runs; at an unchanged size the same memory comes back with the last
  // frame still in it.
  XImage* Get(Connection& connection, Visual* visual, int depth, int width, int height) {
    if (image_ && image_->width == width && image_->height == height) return image_;
    Drop();
    display_ = connection.display();
    if (connection.shm_usable() && MakeShared(connection, visual, depth, width, height))
      return image_;
    // Xlib works out the row pitch, padded to 32 bits: 5 pixels of 16 bits take 10 bytes and get a
    // pitch of 12. The memory is allocated afterwards because its size depends on that pitch.
    image_ = XCreateImage(display_, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image_) return nullptr;
    // From malloc, because XDestroyImage releases the data with the image.
    image_->data = static_cast<char*>(
        std::malloc(static_cast<size_t>(image_->bytes_per_line) * height + kImageSlackBytes));
    if (!image_->data) {
      XDestroyImage(image_);
      image_ = nullptr;
    }
    return image_;
  }
  bool shared() const { return shared_; }

  void Drop() {
    if (!image_) return;
    if (shared_) {
      // The server detaches first and the sync waits until it has done so; only then is the
      // segment unmapped here.
      XShmDetach(display_, &segment_);
      XSync(display_, False);
      shmdt(segment_.shmaddr);
      image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
    shared_ = false;
  }

 private:
  // Tries to set up a segment both sides can use. If a step fails, what was built is undone and
  // false returned, so Get falls back to client memory.
  bool MakeShared(Connection& connection, Visual* visual, int depth, int width, int height) {
    image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &segment_, width, height);
    if (!image_) return false;
    // A 100 x 50 image at 32 bits has a pitch of 400 and asks for 400 * 50 + 64 = 20064 bytes.
    segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height + kImageSlackBytes,
               IPC_CREAT | 0600);
    if (segment_.shmid >= 0) {
      segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
      // Marked for removal at once: it disappears with its last user.
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      // shmat reports failure as -1, not as null.
      if (segment_.shmaddr != reinterpret_cast<char*>(-1)) {
        segment_.readOnly = False;
        // A refused attach shows up only as a protocol error, so old errors are cleared first and
        // the sync brings in the answer.
        connection.TakeError();
        XShmAttach(display_, &segment_);
        XSync(display_, False);
        if (connection.TakeError() == 0) {
          shared_ = true;
          return true;
        }
        shmdt(segment_.shmaddr);
      }
    }
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }

  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool shared_ = false;
};

class X11Window;

// State a device context may still use after its window is gone.
struct WindowState {
  // Declared before the cache, so it is destroyed after it: freeing the cached image may still
  // need the open display.
  std::shared_ptr<Connection> connection;
  ::Window id = 0;
  Visual* visual = nullptr;
  int depth = 0;
  PixelLayout layout = PixelLayout::kBgrx32;
  // Stays false when the window's visual matches no supported layout; GetDC then returns null.
  bool drawable = false;
  std::mutex draw_mutex;  // one context at a time; guards the cache
  ImageCache cache;
  // Cleared by the window's destructor, or by the event thread when the window was destroyed from
  // outside.
  std::atomic<bool> alive{true};
  std::atomic<int> width{0}, height{0};
};

class Context : public DeviceContext {
 public:
  // Waits for the window's draw mutex and keeps it until the context is destroyed. A thread must
  // therefore release one context before it takes another for the same window or destroys the
  // window. The size is read after the mutex is held, as the members are initialised in the order
  // they are declared.
  explicit Context(std::shared_ptr<WindowState> state)
      : state_(std::move(state)),
        hold_(state_->draw_mutex),
        width_(state_->width),
        height_(state_->height) {}
  PixelLayout layout() const override { return state_->layout; }
  int width() const override { return width_; }
  int height() const override { return height_; }

  uint8_t* BeginImage(int width, int height, int* stride) override {
    if (width <= 0 || height <= 0 || !state_->alive) return nullptr;
    std::lock_guard lock(state_->connection->lock());
    image_ = state_->cache.Get(*state_->connection, state_->visual, state_->depth, width, height);
    if (!image_) return nullptr;
    // Rows may be padded, so the caller must step by this pitch and not by width times pixel size.
    if (stride) *stride = image_->bytes_per_line;
    return reinterpret_cast<uint8_t*>(image_->data);
  }

  bool PutImage(int x, int y) override {
    if (!image_ || !state_->alive) return false;
    Connection& connection = *state_->connection;
    std::lock_guard lock(connection.lock());
    Display* display = connection.display();
    GC gc = DefaultGC(display, DefaultScreen(display));
    // Leaves only errors from this put to be read at the end.
    connection.TakeError();
    if (state_->cache.shared()) {
      XShmPutImage(display, state_->id, gc, image_, 0, 0, x, y, image_->width, image_->height,
                   False);
    } else {
      XPutImage(display, state_->id, gc, image_, 0, 0, x, y, image_->width, image_->height);
    }
    // The image memory is reused for the next frame: the server must have
    // read it before this returns.
    XSync(display, False);
    return connection.TakeError() == 0;
  }

 private:
  std::shared_ptr<WindowState> state_;
  std::lock_guard<std::mutex> hold_;
  int width_, height_;
  XImage* image_ = nullptr;
};

// Accepts only the two true-colour formats that PixelLayout describes. Depth alone would not do,
// so the storage size and all three colour masks must match.
bool LayoutOf(const XVisualInfo& info, int bits_per_pixel, PixelLayout* layout) {
  if (info.c_class != TrueColor) return false;
  if (bits_per_pixel == 32 && info.red_mask == 0xff0000 && info.green_mask == 0xff00 &&
      info.blue_mask == 0xff) {
    *layout = PixelLayout::kBgrx32;
    return true;
  }
  if (bits_per_pixel == 16 && info.red_mask == 0xf800 && info.green_mask == 0x7e0 &&
      info.blue_mask == 0x1f) {
    *layout = PixelLayout::kRgb565;
    return true;
  }
  return false;
}

class X11Window : public Window {
 public:
  static std::unique_ptr<X11Window> Create(std::shared_ptr<Connection> connection, ::Window parent,
                                           const Rect& rect, const std::string& class_name,
                                           bool mapped) {
    // Declared before the lock, so an early return releases the lock first and then runs the
    // window's destructor, which takes it again.
    auto window = std::unique_ptr<X11Window>(new X11Window(connection, class_name));
    Display* display = connection->display();
    std::unique_lock lock(connection->lock());
    connection->TakeError();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    // Asks for the window's own size changes and destruction, and for focus changes; Dispatch
    // handles these.
    attributes.event_mask = StructureNotifyMask | FocusChangeMask;
    // X11 refuses a zero width or height, so a 0 x 0 rect makes a 1 x 1 window while rect_ keeps
    // the 0 x 0 asked for.
    const ::Window id = XCreateWindow(display, parent, rect.x, rect.y, std::max(rect.width, 1),
                                      std::max(rect.height, 1), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    // XCreateWindow returns an id before the server has checked the request, so a bad parent is
    // noticed only after this sync.
    XSync(display, False);
    if (!id || connection->TakeError() != 0) return nullptr;
    WindowState& state = *window->state_;
    state.id = id;
    window->rect_ = rect;
    state.width = rect.width;
    state.height = rect.height;
    XClassHint hint{const_cast<char*>(class_name.c_str()), const_cast<char*>(class_name.c_str())};
    XSetClassHint(display, id, &hint);
    XWindowAttributes info{};
    XGetWindowAttributes(display, id, &info);
    state.visual = info.visual;
    state.depth = info.depth;
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(info.visual);
    int count = 0;
    if (XVisualInfo* found = XGetVisualInfo(display, VisualIDMask, &wanted, &count)) {
      int bits_per_pixel = 0;
      int formats = 0;
      if (XPixmapFormatValues* list = XListPixmapFormats(display, &formats)) {
        // The pixmap format tells how many bits store a pixel of this depth: depth 24 is commonly
        // stored in 32.
        for (int i = 0; i < formats; ++i)
          if (list[i].depth == info.depth) bits_per_pixel = list[i].bits_per_pixel;
        XFree(list);
      }
      state.drawable = LayoutOf(found[0], bits_per_pixel, &state.layout);
      XFree(found);
    }
    if (mapped) XMapWindow(display, id);
    XFlush(display);
    // Registered outside the display lock: the event thread takes the
    // dispatch lock first and the display lock inside it.
    lock.unlock();
    // Events dispatched before this find no entry and are dropped.
    connection->Register(id, window.get());
    return window;
  }

  ~X11Window() override {
    // Comes first: from another thread it waits for a running handler, and afterwards no event can
    // reach this object.
    state_->connection->Unregister(state_->id);
    {
      // Waits for an open context to be released, so the image memory is not dropped in the middle
      // of a draw. Contexts taken later see alive as false.
      std::lock_guard draw(state_->draw_mutex);
      state_->alive = false;
      std::lock_guard lock(state_->connection->lock());
      state_->cache.Drop();
      XDestroyWindow(state_->connection->display(), state_->id);
      XSync(state_->connection->display(), False);
      // The host may have destroyed the window already; the resulting error is discarded.
      state_->connection->TakeError();
    }
  }

  Rect GetWindowRect() const override {
    std::lock_guard lock(rect_mutex_);
    return rect_;
  }

  void Move(const Rect& rect) override {
    {
      std::lock_guard lock(rect_mutex_);
      rect_ = rect;
    }
    state_->width = rect.width;
    state_->height = rect.height;
    Connection& connection = *state_->connection;
    {
      std::lock_guard lock(connection.lock());
      XMoveResizeWindow(connection.display(), state_->id, rect.x, rect.y, std::max(rect.width, 1),
                        std::max(rect.height, 1));
      XSync(connection.display(), False);
    }
    // The notice from the server arrives later on the event thread; the
    // caller sees the new size at once, as with a synchronous resize.
    NoteSize(rect.width, rect.height);
  }

  std::unique_ptr<DeviceContext> GetDC() override {
    if (!state_->alive || !state_->drawable) return nullptr;
    // Blocks while another context for this window is open.
    return std::make_unique<Context>(state_);
  }

  std::unique_ptr<Window> CreateChild(const std::string& class_name, const Rect& rect,
                                      uint32_t style) override {
    // The child shares this window's connection and event thread. Of the style bits only
    // kStyleVisible matters here: without it the child is created but not mapped.
    return Create(state_->connection, state_->id, rect, class_name, (style & kStyleVisible) != 0);
  }

  void SetFocus() override {
    Connection& connection = *state_->connection;
    std::lock_guard lock(connection.lock());
    // Handlers are not called from here; they hear of the focus when the server's FocusIn event is
    // dispatched.
    XSetInputFocus(connection.display(), state_->id, RevertToParent, CurrentTime);
    XFlush(connection.display());
  }

  bool IsHeadless() const override { return false; }
  uint64_t native_id() const override { return state_->id; }
  const std::string& class_name() const override { return class_name_; }

  // From the event thread.
  void OnConfigure(const XConfigureEvent& event) {
    {
      std::lock_guard lock(rect_mutex_);
      rect_ = {event.x, event.y, event.width, event.height};
    }
    state_->width = event.width;
    state_->height = event.height;
    NoteSize(event.width, event.height);
  }
  void OnFocusIn(const XFocusChangeEvent& event) {
    // A keyboard grab starting or ending also sends focus events, though the focus itself has not
    // moved.
    if (event.mode == NotifyGrab || event.mode == NotifyUngrab) return;
    // The virtual details mean that the focus passed through this window to one below it.
    const bool on_child = event.detail == NotifyVirtual || event.detail == NotifyNonlinearVirtual;
    NotifyFocusIn(on_child);
  }
  void OnDestroyed() { state_->alive = false; }

 private:
  X11Window(std::shared_ptr<Connection> connection, const std::string& class_name)
      : class_name_(class_name), state_(std::make_shared<WindowState>()) {
    state_->connection = std::move(connection);
  }

  // Handlers hear of each size once, whether the change came from us or
  // from outside.
  void NoteSize(int width, int height) {
    {
      // After Move to 640 x 480 the handler runs at once, and the server's later notice of 640 x
      // 480 returns here without a second call. The lock is released before the handler runs, so
      // it may call GetWindowRect.
      std::lock_guard lock(rect_mutex_);
      if (width == notified_width_ && height == notified_height_) return;
      notified_width_ = width;
      notified_height_ = height;
    }
    NotifyResized(width, height);
  }

  const std::string class_name_;
  std::shared_ptr<WindowState> state_;
  mutable std::mutex rect_mutex_;
  Rect rect_;
  // No real size is -1, so the first size is reported.
  int notified_width_ = -1, notified_height_ = -1;
};

void Connection::Dispatch(const XEvent& event) {
  std::lock_guard lock(dispatch_mutex_);
  auto it = windows_.find(event.xany.window);
  if (it == windows_.end()) return;
  // Only X11Window objects are registered, which makes this cast valid.
  auto* window = static_cast<X11Window*>(it->second);
  switch (event.type) {
    case ConfigureNotify:
      // Structure notices can also concern a child of the window that receives them; only those
      // about the window itself count.
      if (event.xconfigure.window == event.xconfigure.event) window->OnConfigure(event.xconfigure);
      break;
    case FocusIn: window->OnFocusIn(event.xfocus); break;
    case DestroyNotify:
      if (event.xdestroywindow.window == event.xdestroywindow.event) window->OnDestroyed();
      break;
    default: break;
  }
}

}  // namespace

// Returns null when DISPLAY is unset or empty, the display cannot be opened or the window is
// refused. A parent_id of 0 puts the window directly under the root, and the new window is mapped
// at once.
std::unique_ptr<Window> CreateX11Window(uint64_t parent_id, const Rect& rect,
                                        const std::string& class_name) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  auto connection = Connection::Open();
  if (!connection) return nullptr;
  const ::Window parent =
      parent_id ? static_cast<::Window>(parent_id)
                : RootWindow(connection->display(), DefaultScreen(connection->display()));
  return X11Window::Create(connection, parent, rect, class_name, true);
}

}  // namespace kit::platform
