/*
 * Serves the web console: its pages, login, live pictures, event list and motion regions. At start
 * it builds the session store and event feed, registers a listener with the hub and then adds its
 * routes; requests afterwards run in the handlers, which ask the hub, the feed or the store. Event
 * lines flow from the hub through the listener into the feed, and long-lived replies are handed to
 * stream objects so that their handlers can return. Stopping takes the listener off first and then
 * ends the streams and wakes whoever waits for pictures.
 */
#include "web/web_part.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/config_reader.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/setting_rows.h"
#include "http/camera_api.h"
#include "http/camera_route.h"
#include "web/event_feed.h"
#include "web/event_streams.h"
#include "web/live_streams.h"
#include "web/session_store.h"

namespace kit::gateway::web {
namespace {

// Regions are numbered 0 to 9, which is why the PUT route takes exactly one digit; more regions
// would need a wider pattern there.
constexpr int kRegions = 10;
// How long a single picture's request waits for one newer than it had.
constexpr std::chrono::milliseconds kPictureWait{2000};
// How long a failed login holds its answer back, against guessing.
constexpr std::chrono::milliseconds kLoginPenalty{500};

struct WebSettings {
  bool enabled = true;
  std::string static_dir;
  std::chrono::hours session_lifetime{12};
  int snapshot_width = 320;
};

// Where the pages are: the configured folder, else share/vsgate/web beside
// the program (installed, or the build tree's copy).
std::string DefaultStaticDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  for (const char* up : {"../share/vsgate/web", "../../share/vsgate/web"}) {
    const auto dir = (exe.parent_path() / up).lexically_normal();
    if (std::filesystem::exists(dir / "index.html", ec)) return dir.string();
  }
  return "";
}

using enum SettingType;
// No key here is reloadable, in keeping with ReloadWith, which ignores both sets of settings. The
// fallbacks repeat the defaults of WebSettings, so the two change together.
constexpr SettingRow kWebRows[] = {
    {.key = "enabled", .type = Boolean, .fallback = "true", .reloadable = false},
    {.key = "static_dir",
     .reloadable = false,
     .help = "the pages; default: share/vsgate/web of the install"},
    {.key = "session_hours",
     .type = Integer,
     .fallback = "12",
     .lo = 1,
     .hi = 24 * 365,
     .reloadable = false,
     .help = "how long a login lasts"},
    {.key = "snapshot_width",
     .type = Integer,
     .fallback = "320",
     .lo = 16,
     .hi = 4096,
     .reloadable = false,
     .help = "the events' pictures"},
};
constexpr SettingSection kWebSection{"web", kWebRows};

WebSettings ReadWebSettings(const Config& config) {
  WebSettings s;
  ConfigMistakes mistakes;  // each key on its own, so that a check names them all
  SectionReader r(config.root["web"], kWebSection, mistakes);
  s.enabled = r.Boolean("enabled");
  s.static_dir = r.Text("static_dir");
  // Only a configured folder is checked; an empty one is legal and is resolved by DefaultStaticDir
  // at start. The check sits inside Try so that a bad folder doesn't keep the keys below from
  // being read.
  r.Try([&] {
    if (!s.static_dir.empty() &&
        !std::filesystem::exists(std::filesystem::path(s.static_dir) / "index.html"))
      throw ConfigError(r.Node("static_dir"), "no index.html in " + s.static_dir);
  });
  s.session_lifetime = std::chrono::hours(r.Integer("session_hours"));
  s.snapshot_width = static_cast<int>(r.Integer("snapshot_width"));
  // Comes after the last key, since only then are all mistakes collected.
  mistakes.ThrowIfAny();
  return s;
}

// A whole-number query parameter within [lo, hi]; false when it is there and is not.
bool IntParam(const httplib::Request& req, const char* name, int lo, int hi, int& out) {
  // An absent parameter leaves out as it is, so callers put their default there first.
  if (!req.has_param(name)) return true;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Text left over after the number, as in "12x", is refused. The test for empty text is needed
  // because strtol reads "" as 0 without leftovers, which would pass where lo is 0. A number too
  // big for long comes back as the largest one and so fails the range.
  if (text.empty() || *end != '\0' || value < lo || value > hi) return false;
  out = static_cast<int>(value);
  return true;
}

// With web.enabled off, StartWith returns before it builds anything, so the hub pointer and the
// owned objects stay null; Stop and ReloadWith have to allow for that.
class WebPart : public PartWithSettings<WebSettings> {
 public:
  std::string name() const override { return "web"; }
  std::vector<std::string> sections() const override { return {"web"}; }

  std::vector<const SettingSection*> rows() const override { return {&kWebSection}; }

  WebSettings ReadSettings(const Config& config) const override { return ReadWebSettings(config); }

  void StartWith(const Config& config, const WebSettings& settings, PartContext& context) override {
    settings_ = settings;
    if (!settings_.enabled) return;
    hub_ = &context.hub;
    http_ = &context.http;
    UpdateCredentials(config.http);
    sessions_ = std::make_unique<SessionStore>(settings_.session_lifetime);
    process_csrf_ = RandomToken();
    // Copied out so that the closure carries its own width.
    const int snapshot_width = settings_.snapshot_width;
    feed_ = std::make_unique<EventFeed>(
        [this, snapshot_width](const std::string& camera) -> std::optional<EventFeed::Jpeg> {
          SnapshotRequest request;
          request.width = snapshot_width;
          request.next_picture = true;
          request.wait = std::chrono::milliseconds(3000);
          SnapshotResult shot = hub_->Snapshot(camera, request);
          // A failed snapshot means an event without a picture, not an error for the feed.
          if (!shot.ok()) return std::nullopt;
          return std::move(shot.jpeg);
        });
    event_streams_ = std::make_unique<EventStreams>(*feed_);
    listener_ = std::make_unique<Listener>(*this);
    // Events can arrive from here on, and the listener writes to feed_ without checking it, so the
    // feed must be built before this call.
    hub_->AddListener(listener_.get());

    const std::string dir =
        settings_.static_dir.empty() ? DefaultStaticDir() : settings_.static_dir;
    // Missing pages give a warning and don't stop the start. They are mounted with open access
    // because the page that asks for a login has to load before there is one.
    if (dir.empty() || !http_->Mount("/", dir, Access::Open))
      LogWarning("web",
                 "no console pages found (set web.static_dir); the console's routes still answer");
    else
      LogInfo("web", "console pages from " + dir);
    // Admits looks the session up through Find, which extends it, so a page that keeps asking
    // stays logged in.
    http_->AddAdmission([this](const httplib::Request& req) {
      return sessions_->Admits(req.method, req.get_header_value("Cookie"),
                               req.get_header_value(kCsrfHeader));
    });
    RegisterSessionRoutes();
    RegisterLiveRoutes();
    RegisterEventRoutes();
    RegisterMotionRoutes();
  }

  void ReloadWith(const Config& config, const WebSettings&, const WebSettings&) override {
    // Uses the settings the part was started with, as a part that was off has no routes that would
    // need credentials.
    if (settings_.enabled) UpdateCredentials(config.http);
  }

  void Stop() override {
    // Done first so that no new events come in while the streams and the feed are being shut down.
    if (listener_) hub_->RemoveListener(listener_.get());
    live_streams_.Stop();
    if (event_streams_) event_streams_->Stop();
    if (feed_) feed_->WakeAll();
    // Requests waiting for a live picture would otherwise hold their threads until their wait runs
    // out.
    if (hub_) hub_->pictures().WakeAll();
  }

 private:
  // The hub's calls, on the cameras' threads: they only queue or copy.
  class Listener : public CameraListener {
   public:
    explicit Listener(WebPart& part) : part_(part) {}
    void OnEventLine(const std::string& camera, const std::string& line) override {
      // Wall-clock time in milliseconds since 1970, since a steady clock's values mean nothing
      // outside this machine's current run.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      part_.feed_->Add(camera, line,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

   private:
    WebPart& part_;
  };

  // A reload can replace the credentials while requests are reading them, so every access to them
  // goes through the mutex.
  void UpdateCredentials(const HttpConfig& http) {
    std::lock_guard lock(credentials_mutex_);
    credentials_ = http;
  }

  bool ValidLogin(const std::string& user, const std::string& password) const {
    std::lock_guard lock(credentials_mutex_);
    bool ok = false;
    // The single & and | are deliberate: && or || would skip comparisons, and the time taken would
    // then show whether a user name exists or which entry matched. The loops don't stop at a match
    // for the same reason.
    for (const Credential& c : credentials_.users)
      ok |= SameSecret(c.user, user) & SameSecret(c.password, password);
    // An API token is accepted in place of a password, and the user name isn't looked at in that
    // case.
    for (const std::string& token : credentials_.tokens) ok |= SameSecret(token, password);
    return ok;
  }

  bool LoginRequired() const {
    std::lock_guard lock(credentials_mutex_);
    return credentials_.auth_required();
  }

  // A member handler as the server takes it.
  using Handler = void (WebPart::*)(const httplib::Request&, httplib::Response&);
  // The closure holds a plain pointer to this part, so the part has to outlive the routes made
  // with it.
  HttpServer::Handler Route(Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      (this->*handler)(req, res);
    };
  }

  void RegisterSessionRoutes() {
    // These two are open because a browser calls them before it has a session; logging out keeps
    // the default access.
    http_->Get("/api/session", Route(&WebPart::SendSession), Access::Open);
    http_->Post("/api/login", Route(&WebPart::LogIn), Access::Open);
    http_->Post("/api/logout", Route(&WebPart::LogOut));
  }

  // GET /api/session: whether a login is needed, who is logged in, and the
  // token the page sends with its changes.
  void SendSession(const httplib::Request& req, httplib::Response& res) {
    // An unknown or expired cookie isn't an error here: the reply has a null user, which tells the
    // page that nobody is logged in.
    const auto session =
        sessions_->Find(SessionStore::TokenFromCookie(req.get_header_value("Cookie")));
    SendJson(res, {{"login_required", LoginRequired()},
                   {"user", session ? nlohmann::json(session->user) : nlohmann::json(nullptr)},
                   {"csrf", session ? session->csrf : process_csrf_}});
  }

  // POST /api/login {"user", "password"}: a session cookie, or 401 after a
  // pause; throttled per address and user.
  void LogIn(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body;
    if (!ParseJsonBody(req, res, body)) return;
    // The order matters: contains and is_string are asked before the conversions below, which
    // throw on a value of another type.
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() ||
        !body.contains("password") || !body["password"].is_string())
      return SendError(res, 400, "the body is {\"user\": \"...\", \"password\": \"...\"}");
    const std::string user = body["user"];
    if (!LoginRequired()) return SendError(res, 400, "no login is configured");
    const std::string password = body["password"];
    // The password is compared inside the callback, so the throttle decides whether a comparison
    // takes place and learns how it ended.
    const auto outcome =
        http_->logins().Try(req.remote_addr, user, [&] { return ValidLogin(user, password); });
    if (outcome.verdict == LoginThrottle::Verdict::Throttled)
      return SendThrottled(res, outcome.retry_after);
    if (outcome.verdict != LoginThrottle::Verdict::Admitted) {
      // Holds up only this request's thread. The credentials mutex is free by now, so other logins
      // aren't delayed by it.
      std::this_thread::sleep_for(kLoginPenalty);
      return SendError(res, 401, "wrong user name or password");
    }
    const std::string token = sessions_->Create(user);
    res.set_header("Set-Cookie", SessionStore::CookieFor(token));
    SendJson(res, {{"user", user}, {"csrf", sessions_->Find(token)->csrf}});
  }

  // POST /api/logout
  void LogOut(const httplib::Request& req, httplib::Response& res) {
    // Erasing a token that isn't there does nothing, so logging out twice, or without a cookie,
    // still succeeds and clears the cookie.
    sessions_->Remove(SessionStore::TokenFromCookie(req.get_header_value("Cookie")));
    res.set_header("Set-Cookie", SessionStore::CookieFor(""));
    SendJson(res, {{"ok", true}});
  }

  // The picture while someone watches: decoded frames, each watcher at its
  // own rate and width.
  void RegisterLiveRoutes() {
    // The patterns are regular expressions, hence the escaped dots. CAMERA_ROUTE brings the first
    // capture group, the camera name that handlers read as matches[1].
    http_->Get(CAMERA_ROUTE "/live\\.mjpeg", Route(&WebPart::StreamLive));
    http_->Get(CAMERA_ROUTE "/live\\.jpg", Route(&WebPart::SendLivePicture));
    http_->AddMetrics([this](MetricsWriter& m) {
      m.Gauge("vsgate_web_live_decoders",
              "Cameras whose frames are decoded now (for the console or any other part).",
              double(hub_->pictures().decoding()));
    });
  }

  // GET /api/cameras/NAME/live.mjpeg?fps=N&width=PIXELS: JPEG parts of a
  // multipart/x-mixed-replace reply.
  void StreamLive(const httplib::Request& req, httplib::Response& res) {
    const std::string camera = req.matches[1].str();
    if (!hub_->Status(camera)) return SendError(res, 404, "no camera \"" + camera + "\"");
    int fps = 5, width = 0;
    // All checks come before OpenStream, while a plain error reply can still be sent.
    if (!IntParam(req, "fps", 1, 30, fps))
      return SendError(res, 400, "fps is a whole number within 1..30");
    if (!IntParam(req, "width", 0, 4096, width))
      return SendError(res, 400, "width is a whole number within 0..4096 (0: the camera's own)");
    res.set_header("Cache-Control", "no-store");
    auto stream = http_->OpenStream(
        res, std::string("multipart/x-mixed-replace; boundary=") + LiveStreams::kBoundary);
    // The subscription and the open stream move to live_streams_ and the handler returns, so no
    // picture is sent from here.
    live_streams_.Add(hub_->pictures().Subscribe(camera), std::move(stream), camera, fps, width);
  }

  // GET /api/cameras/NAME/live.jpg?after=N&width=PIXELS: one picture at a
  // time, for pages that show more cameras than a browser keeps streams
  // open to one server: the next picture after `after` (its number comes
  // back in X-Picture-Sequence).
  void SendLivePicture(const httplib::Request& req, httplib::Response& res) {
    const std::string camera = req.matches[1].str();
    if (!hub_->Status(camera)) return SendError(res, 404, "no camera \"" + camera + "\"");
    int width = 0;
    if (!IntParam(req, "width", 0, 4096, width))
      return SendError(res, 400, "width is a whole number within 0..4096 (0: the camera's own)");
    std::uint64_t after = 0;
    // Text that isn't a number reads as 0, the same as leaving the parameter out.
    if (req.has_param("after"))
      after = std::strtoull(req.get_param_value("after").c_str(), nullptr, 10);
    const auto pictures = hub_->pictures().Subscribe(camera);
    const PictureRef picture = pictures->Next(after, kPictureWait);
    // Nothing newer came within kPictureWait, so a page gets this after two seconds and can ask
    // again with the same number.
    if (!picture) return SendError(res, 503, "no picture from \"" + camera + "\" yet");
    std::string why;
    const JpegRef jpeg = pictures->Jpeg(picture, width, kJpegQuality, why);
    if (!jpeg) return SendError(res, 500, why);
    res.set_header("Cache-Control", "no-store");
    // A page that gets 42 here sends after=42 next and so isn't given the same picture twice.
    res.set_header("X-Picture-Sequence", std::to_string(picture->number()));
    res.set_content(std::string(jpeg->data.begin(), jpeg->data.end()), "image/jpeg");
  }

  void RegisterEventRoutes() {
    http_->Get("/api/events", Route(&WebPart::ListEvents));
    http_->Get("/api/events/stream", Route(&WebPart::StreamEvents));
    // Eighteen digits at most keep the number within a long long, so the std::stoll in
    // SendEventPicture can't overflow.
    http_->Get(R"(/api/events/(\d{1,18})/snapshot\.jpg)", Route(&WebPart::SendEventPicture));
  }

  // GET /api/events?camera=NAME&limit=N: the newest events.
  void ListEvents(const httplib::Request& req, httplib::Response& res) {
    int limit = 100;
    // The upper limit comes from kKeepEvents, but the message spells its range out, so a change of
    // the constant has to reach the text as well.
    if (!IntParam(req, "limit", 1, int(EventFeed::kKeepEvents), limit))
      return SendError(res, 400, "limit is a whole number within 1..500");
    nlohmann::json list = nlohmann::json::array();
    for (const FeedEvent& e :
         feed_->Recent(req.get_param_value("camera"), static_cast<std::size_t>(limit)))
      list.push_back(ToJson(e));
    SendJson(res, {{"events", list}});
  }

  // GET /api/events/stream: the events as they come, as server-sent events.
  void StreamEvents(const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    event_streams_->Add(http_->OpenStream(res, "text/event-stream"));
  }

  // GET /api/events/ID/snapshot.jpg: the picture taken for an event.
  void SendEventPicture(const httplib::Request& req, httplib::Response& res) {
    const auto jpeg = feed_->Snapshot(std::stoll(req.matches[1].str()));
    if (!jpeg) return SendError(res, 404, "no picture for that event");
    // A picture belongs to one event number, so a browser may reuse it for an hour, unlike the
    // live pictures, which are sent with no-store.
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(std::string(jpeg->begin(), jpeg->end()), "image/jpeg");
  }

  // The motion regions go through the control's motion-region channel, in
  // the camera's event-channel mode.
  int RegionMode(const std::string& camera) const {
    const auto config = hub_->ConfigOf(camera);
    // A camera without a config also gives 0; the callers don't check for it and go by the result
    // of their hub_->Call.
    return config && config->events == EventChannelMode::Tcp ? 1 : 0;
  }

  void RegisterMotionRoutes() {
    http_->Get(CAMERA_ROUTE "/motion-regions", Route(&WebPart::ListMotionRegions));
    http_->Put(CAMERA_ROUTE "/motion-regions/(\\d)", Route(&WebPart::PutMotionRegion));
  }

  // GET /api/cameras/NAME/motion-regions: the camera's ten regions.
  void ListMotionRegions(const httplib::Request& req, httplib::Response& res) {
    const std::string camera = req.matches[1].str();
    const int mode = RegionMode(camera);
    nlohmann::json regions = nlohmann::json::array();
    for (int i = 0; i < kRegions; ++i) {
      const CommandResult r =
          hub_->Call(camera, "EventChannel.GetMotionRegion", nlohmann::json::array({mode, i}));
      // The regions are fetched one by one, and the first failure answers the whole request, so a
      // page never gets a partial list.
      if (!r.ok()) return SendFailure(res, r);
      // A corner missing from the camera's answer is reported as 0.
      regions.push_back({{"region", i},
                         {"lx", r.value.value("pLx", 0)},
                         {"ly", r.value.value("pLy", 0)},
                         {"rx", r.value.value("pRx", 0)},
                         {"ry", r.value.value("pRy", 0)}});
    }
    SendJson(res, {{"camera", camera}, {"regions", regions}});
  }

  // PUT /api/cameras/NAME/motion-regions/N {"lx", "ly", "rx", "ry"}
  void PutMotionRegion(const httplib::Request& req, httplib::Response& res) {
    const std::string camera = req.matches[1].str();
    // The route lets a single digit through, so the conversion can't fail and the region is within
    // 0 to 9.
    const int region = std::stoi(req.matches[2].str());
    nlohmann::json body;
    if (!ParseJsonBody(req, res, body)) return;
    nlohmann::json args = nlohmann::json::array({RegionMode(camera), region});
    // This order fixes the layout of args: mode, region, lx, ly, rx, ry, at 0 to 5. The comparison
    // below relies on those positions.
    for (const char* corner : {"lx", "ly", "rx", "ry"}) {
      // The range is checked as long long before the value is narrowed: 4294967297 cut to an int
      // first could become 1 and pass.
      if (!body.is_object() || !body.contains(corner) || !body[corner].is_number_integer() ||
          body[corner].get<long long>() < 0 || body[corner].get<long long>() > 4096)
        return SendError(
            res, 400, "the body is {\"lx\", \"ly\", \"rx\", \"ry\"}: whole numbers within 0..4096");
      args.push_back(body[corner].get<int>());
    }
    // With lx 10 and rx 5, args[2] is greater than args[4] and the request is refused. Equal
    // corners pass.
    if (args[2] > args[4] || args[3] > args[5])
      return SendError(res, 400, "lx, ly is the upper left corner of rx, ry");
    const CommandResult r = hub_->Call(camera, "EventChannel.SetMotionRegion", args);
    if (!r.ok()) return SendFailure(res, r);
    SendJson(res, {{"ok", true}, {"region", region}});
  }

  WebSettings settings_;
  CameraHub* hub_ = nullptr;
  HttpServer* http_ = nullptr;
  mutable std::mutex credentials_mutex_;
  HttpConfig credentials_;
  std::unique_ptr<SessionStore> sessions_;
  std::string process_csrf_;  // what the page sends when nobody logs in
  LiveStreams live_streams_;
  // Declared before the streams and the listener, which both refer to it, so it is destroyed after
  // them.
  std::unique_ptr<EventFeed> feed_;
  std::unique_ptr<EventStreams> event_streams_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace

// The one name visible outside; the class itself stays in the unnamed namespace, so callers know
// it only as a Part.
std::unique_ptr<Part> MakeWebPart() { return std::make_unique<WebPart>(); }

}  // namespace kit::gateway::web
