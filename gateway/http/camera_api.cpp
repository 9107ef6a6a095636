/*
 * Answers the HTTP API for cameras, their settings, PTZ and RS-485, plus health and metrics.
 * RegisterCameraApi binds the routes to small handlers, which check the request, call the
 * CameraHub and turn its result into JSON. A CommandResult goes through SendResult, and
 * kFailureStatus gives the HTTP status for a failure. The handlers keep no state of their own:
 * they hold references to the hub and the server, and in a cluster a pointer to the locator, all
 * of which must outlive the routes.
 */
#include "http/camera_api.h"

#include "camera/camera_json.h"
#include "http/camera_route.h"
#include "http/member_requests.h"

namespace kit::gateway {
namespace {

// A cluster's cameras that other members serve, each marked with its member
// and the URL of that member; a member that did not answer is named.
void MergeOtherMembers(const CameraLocator& locator, const httplib::Request& req,
                       nlohmann::json& reply) {
  // local=1 makes the other members list just their own cameras; without it they would ask around
  // in turn, without end. The caller's Authorization header goes along, so the request reaches
  // them with the same credentials.
  const auto answers =
      AskOtherMembers(locator, "/api/cameras?local=1", req.get_header_value("Authorization"));
  for (const auto& answer : answers) {
    if (!answer.body || !(*answer.body)["cameras"].is_array()) continue;
    // Taken by value, since the entry gets two more fields and is then moved into the reply.
    for (auto camera : (*answer.body)["cameras"]) {
      if (!camera.is_object()) continue;
      camera["member"] = answer.member.id;
      camera["url"] = answer.member.http_url;
      reply["cameras"].push_back(std::move(camera));
    }
  }
  if (const auto silent = Silent(answers); !silent.empty()) reply["members_missing"] = silent;
}

// Object.Property, optionally with an [index].
#define MEMBER "([A-Za-z0-9_]+\\.[A-Za-z0-9_]+(?:\\[[A-Za-z0-9_-]{1,32}\\])?)"

struct FailureStatusRow {
  CommandFailure failure;
  int status;
};
// StatusOf searches this table, and a failure without a row is answered with 500. A new
// CommandFailure therefore needs a row here to get a status of its own.
constexpr FailureStatusRow kFailureStatus[] = {
    {CommandFailure::None, 200},          {CommandFailure::UnknownCamera, 404},
    {CommandFailure::UnknownMember, 404}, {CommandFailure::BadValue, 400},
    {CommandFailure::NotConnected, 503},  {CommandFailure::Device, 502},
};

// How long POST .../rs485 waits for the port's answer, unless told.
constexpr long long kRs485DefaultWaitMs = 2000;
// The upper limit for wait_ms, which also bounds how long a client can ask a request to wait for
// the port.
constexpr long long kRs485MaxWaitMs = 10000;

// ok_body is built by the caller before the result is looked at, so it must be valid to build for
// a failed result too; it is then left unused.
void SendResult(httplib::Response& response, const CommandResult& result,
                const nlohmann::json& ok_body) {
  if (result.ok())
    SendJson(response, ok_body);
  else
    SendFailure(response, result);
}

// The JSON of a PUT of one setting: the bare value, or {"value": ...}.
nlohmann::json ValueOf(const nlohmann::json& body) {
  // The size check keeps objects that merely contain such a key whole: 100 and {"value": 100} both
  // give 100, while {"value": 100, "x": 1} is passed on as it is.
  if (body.is_object() && body.size() == 1 && body.contains("value")) return body["value"];
  return body;
}

void CameraMetrics(const CameraHub& hub, MetricsWriter& m) {
  // The series of a camera in this loop come from one status, so its state and counters belong
  // together.
  for (const CameraStatus& s : hub.Status()) {
    const MetricLabels camera = {{"camera", s.name}};
    const CameraCounters& c = s.counters;
    m.Gauge("vsgate_camera_streaming", "1 while the camera streams, else 0.",
            s.state == CameraState::Streaming ? 1 : 0, camera);
    // Every state's series, so that a query for one state sees a 0 too.
    for (const CameraState state : kCameraStates)
      m.Gauge("vsgate_camera_state", "The camera's state: 1 for the current one, 0 for the others.",
              state == s.state ? 1 : 0, {{"camera", s.name}, {"state", CameraStateName(state)}});
    m.Counter("vsgate_camera_frames_total", "Video frames received from the camera.",
              double(c.frames), camera);
    m.Counter("vsgate_camera_key_frames_total", "Key frames received from the camera.",
              double(c.key_frames), camera);
    m.Counter("vsgate_camera_video_bytes_total", "Video bytes received from the camera.",
              double(c.bytes), camera);
    m.Counter("vsgate_camera_audio_payloads_total", "Audio payloads received from the camera.",
              double(c.audio_payloads), camera);
    m.Counter("vsgate_camera_reconnects_total", "Connections lost and made again.",
              double(c.reconnects), camera);
    m.Gauge("vsgate_camera_fps", "Video frames per second over the last 10 s.", c.fps, camera);
    m.Gauge("vsgate_camera_bit_rate", "Video bits per second over the last 10 s.", c.bit_rate,
            camera);
    m.Counter("vsgate_camera_dropped_total", "Frames or buffers the control dropped, by reason.",
              double(c.ring_refused), {{"camera", s.name}, {"reason", "ring_refused"}});
    // The same metric as above under another reason. The Prometheus text format has one help text
    // per metric name, so the first call alone brings it.
    m.Counter("vsgate_camera_dropped_total", "", double(c.decode_failed),
              {{"camera", s.name}, {"reason", "decode_failed"}});
    m.Counter("vsgate_camera_dropped_total", "", double(c.worker_exceptions),
              {{"camera", s.name}, {"reason", "worker_exception"}});
    m.Counter("vsgate_camera_dropped_total", "", double(c.audio_refused),
              {{"camera", s.name}, {"reason", "audio_refused"}});
    m.Counter("vsgate_camera_dropped_total", "", double(c.queue_dropped),
              {{"camera", s.name}, {"reason", "queue_dropped"}});
  }
  // The picture counters come from the hub's picture sources, not from the camera status, so they
  // have a loop and labels of their own.
  for (const PictureSources::Counters& c : hub.pictures().counters()) {
    const MetricLabels camera = {{"camera", c.camera}};
    m.Gauge("vsgate_pictures_decoding", "1 while the camera's frames are decoded, else 0.",
            c.decoding ? 1 : 0, camera);
    m.Gauge("vsgate_pictures_subscribers", "Parts taking the camera's decoded pictures now.",
            double(c.subscribers), camera);
    m.Counter("vsgate_pictures_decoded_total", "Pictures decoded (once for every consumer).",
              double(c.decoded), camera);
    m.Counter("vsgate_pictures_dropped_total",
              "Frames left undecoded because the decoder fell behind.", double(c.dropped), camera);
    m.Counter("vsgate_pictures_broken_total", "Frames that gave no picture.", double(c.broken),
              camera);
    m.Counter("vsgate_jpeg_encoded_total", "JPEG pictures encoded (once per picture and width).",
              double(c.jpeg.encoded), camera);
    m.Counter("vsgate_jpeg_shared_total",
              "JPEG requests answered with a picture already encoded at that width.",
              double(c.jpeg.shared), camera);
  }
}

// "ok" while every camera streams and every part is well, else "degraded"
// (still 200: the process itself answers), with the counts and each part's
// word.
nlohmann::json HealthJson(const CameraHub& hub, const HttpServer& server) {
  const auto all = hub.Status();
  nlohmann::json states = nlohmann::json::object();
  // All states start at 0, so the reply names those that no camera is in as well.
  for (const CameraState state : kCameraStates) states[CameraStateName(state)] = 0;
  size_t streaming = 0;
  for (const auto& s : all) {
    // The comparison adds 1 or 0.
    streaming += s.state == CameraState::Streaming;
    states[CameraStateName(s.state)] = states[CameraStateName(s.state)].get<int>() + 1;
  }
  // With 2 of 3 cameras streaming this is true. Without any camera 0 < 0 is false, so an empty
  // configuration is not degraded by itself.
  bool degraded = streaming < all.size();
  nlohmann::json parts = nlohmann::json::object();
  for (const auto& [part, health] : server.PartsHealth()) {
    parts[part] = {{"status", health.ok ? "ok" : "degraded"}};
    if (!health.ok) {
      parts[part]["reason"] = health.reason;
      degraded = true;
    }
  }
  return {{"status", degraded ? "degraded" : "ok"},
          {"cameras", all.size()},
          {"streaming", streaming},
          {"states", states},
          {"parts", parts}};
}

// GET /api/cameras: every camera's status; in a cluster the other members'
// cameras too, unless ?local=1 (another member asking).
void ListCameras(CameraHub& hub, const CameraLocator* locator, const httplib::Request& req,
                 httplib::Response& res) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : hub.Status()) list.push_back(StatusJson(s));
  nlohmann::json reply{{"cameras", list}};
  // locator is null outside a cluster. The check for local=1 is what ends the round of questions
  // that MergeOtherMembers starts.
  if (locator && req.get_param_value("local") != "1") MergeOtherMembers(*locator, req, reply);
  SendJson(res, reply);
}

// GET /api/settings: the settings every camera offers.
void SendSettingsCatalogue(CameraHub& hub, const httplib::Request&, httplib::Response& res) {
  SendJson(res, hub.DescribeSettings());
}

// GET /api/cameras/NAME
void SendCamera(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  const auto s = hub.Status(req.matches[1].str());
  if (!s) return SendError(res, 404, "no camera \"" + req.matches[1].str() + "\"");
  SendJson(res, StatusJson(*s));
}

// GET /api/cameras/NAME/snapshot.jpg?width=PIXELS
void SendSnapshot(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  // Without a width parameter the request keeps its default width.
  SnapshotRequest request;
  if (req.has_param("width")) {
    const std::string text = req.get_param_value("width");
    char* end = nullptr;
    const long width = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is not a digit, so "640px" leaves end at the p and
    // is refused. An empty text is refused too, and a number too large for long comes back as the
    // largest long, above 4096.
    if (text.empty() || *end != '\0' || width < 16 || width > 4096)
      return SendError(res, 400, "width must be a whole number within 16..4096");
    request.width = static_cast<int>(width);
  }
  const SnapshotResult shot = hub.Snapshot(req.matches[1].str(), request);
  if (!shot.ok()) return SendError(res, StatusOf(shot.failure), shot.message);
  // The picture is out of date at once, so neither browser nor proxy may answer the next request
  // with it.
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::string(shot.jpeg.begin(), shot.jpeg.end()), "image/jpeg");
}

// GET /api/cameras/NAME/settings
void SendSettings(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  const CommandResult r = hub.GetSettings(req.matches[1].str());
  SendResult(res, r, r.value);
}

// GET /api/cameras/NAME/settings/Object.Property
void SendSetting(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  // matches[1] is the camera, from the group in CAMERA_ROUTE, and matches[2] the group of MEMBER.
  // The index part of MEMBER is a non-capturing group; another capturing group ahead of it would
  // shift these numbers.
  const std::string member = req.matches[2].str();
  const CommandResult r = hub.GetSetting(req.matches[1].str(), member);
  SendResult(res, r, {{"setting", member}, {"value", r.value}});
}

// PUT /api/cameras/NAME/settings/Object.Property
void PutSetting(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  nlohmann::json body;
  // On false the handler just returns and relies on ParseJsonBody having filled in the error
  // reply.
  if (!ParseJsonBody(req, res, body)) return;
  const std::string member = req.matches[2].str();
  // ValueOf accepts both body forms here; PutSettings passes its values on as they are.
  const CommandResult r = hub.SetSetting(req.matches[1].str(), member, ValueOf(body));
  SendResult(res, r, {{"setting", member}, {"ok", true}});
}

// PUT /api/cameras/NAME/settings: several at once, {"Base.Brightness": 100,
// ...}; each answered on its own.
void PutSettings(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  nlohmann::json body;
  if (!ParseJsonBody(req, res, body)) return;
  if (!body.is_object() || body.empty())
    return SendError(res, 400, "the body is an object of \"Object.Property\": value");
  const std::string camera = req.matches[1].str();
  // Asked once up front, so that an unknown camera gives one 404 instead of the same failure for
  // each setting.
  if (!hub.Status(camera)) return SendError(res, 404, "no camera \"" + camera + "\"");
  nlohmann::json results = nlohmann::json::object();
  int status = 200;
  // A failure does not stop the loop, and settings already made stay made. The keys come in sorted
  // order, as nlohmann::json keeps them, not in the order of the body.
  for (const auto& [member, value] : body.items()) {
    const CommandResult r = hub.SetSetting(camera, member, value);
    if (r.ok()) {
      results[member] = {{"ok", true}};
    } else {
      results[member] = {{"ok", false}, {"error", r.message}, {"status", StatusOf(r.failure)}};
      if (r.code != 0) results[member]["code"] = r.code;
      // The first failure sets the status of the whole reply. Results of ok, BadValue and
      // NotConnected in this order answer 400, and the 503 shows in its own entry.
      if (status == 200) status = StatusOf(r.failure);
    }
  }
  SendJson(res, {{"results", results}}, status);
}

// A whole number of milliseconds within 0..limit at `key` of a body
// (`absent` when it is not there); nullopt for anything else.
std::optional<long long> Milliseconds(const nlohmann::json& body, const char* key, long long absent,
                                      long long limit) {
  if (!body.contains(key)) return absent;
  const auto& v = body[key];
  // A fraction such as 5.0 is no integer here and is refused, and so is a null, as the key is
  // there. An unsigned number too large for long long turns negative in get and fails the first
  // comparison.
  if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > limit)
    return std::nullopt;
  return v.get<long long>();
}

// POST /api/cameras/NAME/ptz {"request": "...", "last_out": ms, "interval": ms}
void PostPtz(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  nlohmann::json body;
  if (!ParseJsonBody(req, res, body)) return;
  // contains comes before the [] on purpose: on a body that is not const, [] would insert a
  // missing key.
  if (!body.is_object() || !body.contains("request") || !body["request"].is_string())
    return SendError(res, 400,
                     "the body is {\"request\": \"...\", \"last_out\": ms, "
                     "\"interval\": ms}");
  const auto last_out = Milliseconds(body, "last_out", 0, 3600000);
  const auto interval = Milliseconds(body, "interval", 0, 3600000);
  if (!last_out || !interval)
    return SendError(res, 400, "last_out and interval are milliseconds within 0..3600000");
  // The limit of 3600000 ms, one hour, fits an int, so the casts lose nothing.
  const CommandResult r = hub.Ptz(req.matches[1].str(), body["request"].get<std::string>(),
                                  static_cast<int>(*last_out), static_cast<int>(*interval));
  SendResult(res, r, {{"ok", true}});
}

// POST /api/cameras/NAME/rs485 {"hex": "01a2ff", "wait_ms": 2000}
void PostRs485(CameraHub& hub, const httplib::Request& req, httplib::Response& res) {
  nlohmann::json body;
  if (!ParseJsonBody(req, res, body)) return;
  if (!body.is_object() || !body.contains("hex") || !body["hex"].is_string())
    return SendError(res, 400, "the body is {\"hex\": \"01a2ff\", \"wait_ms\": 2000}");
  // A body without wait_ms waits 2000 ms, while an explicit 0 sends without waiting.
  const auto wait = Milliseconds(body, "wait_ms", kRs485DefaultWaitMs, kRs485MaxWaitMs);
  if (!wait)
    return SendError(res, 400,
                     "wait_ms is milliseconds within 0.." + std::to_string(kRs485MaxWaitMs) +
                         " (0: do not wait for the answer)");
  const std::chrono::milliseconds wait_ms(*wait);
  const CommandResult r =
      hub.Rs485Send(req.matches[1].str(), body["hex"].get<std::string>(), wait_ms);
  nlohmann::json reply = {{"ok", true}};
  // With a wait of 0 there is no answer to report, so the field is left out instead of being sent
  // empty.
  if (wait_ms.count() > 0) reply["answer"] = r.value;
  SendResult(res, r, reply);
}

// A handler of the hub's as the server takes it.
using HubHandler = void (*)(CameraHub&, const httplib::Request&, httplib::Response&);
// Adapts a plain function to the server's handler type. The function pointer is copied and the hub
// is captured by reference.
HttpServer::Handler OnHub(CameraHub& hub, HubHandler handler) {
  return [&hub, handler](const httplib::Request& req, httplib::Response& res) {
    handler(hub, req, res);
  };
}

}  // namespace

int StatusOf(CommandFailure failure) {
  // A linear search is enough for so short a table.
  for (const auto& row : kFailureStatus)
    if (row.failure == failure) return row.status;
  return 500;
}

void SendFailure(httplib::Response& response, const CommandResult& result) {
  SendError(response, StatusOf(result.failure), result.message, result.code);
}

// Meant to run once while the server is set up. The locator pointer is copied into the list
// handler and may be null.
void RegisterCameraApi(HttpServer& server, CameraHub& hub, const CameraLocator* locator) {
  server.Get(
      "/healthz",
      [&hub, &server](const httplib::Request&, httplib::Response& res) {
        SendJson(res, HealthJson(hub, server));
      },
      Access::Open);
  // The camera metrics join the server's collection like those of other parts, and /metrics
  // renders the whole of it.
  server.AddMetrics([&hub](MetricsWriter& m) { CameraMetrics(hub, m); });
  server.Get("/metrics", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content(server.RenderMetrics(), "text/plain; version=0.0.4; charset=utf-8");
  });

  server.Get("/api/cameras", [&hub, locator](const httplib::Request& req, httplib::Response& res) {
    ListCameras(hub, locator, req, res);
  });
  server.Get("/api/settings", OnHub(hub, SendSettingsCatalogue));
  server.Get(CAMERA_ROUTE, OnHub(hub, SendCamera));
  // The dot is escaped because the path is a regular expression, where a bare dot would match any
  // character.
  server.Get(CAMERA_ROUTE "/snapshot\\.jpg", OnHub(hub, SendSnapshot));
  server.Get(CAMERA_ROUTE "/settings", OnHub(hub, SendSettings));
  server.Get(CAMERA_ROUTE "/settings/" MEMBER, OnHub(hub, SendSetting));
  // The same path as the GET above; the method decides between reading and writing.
  server.Put(CAMERA_ROUTE "/settings/" MEMBER, OnHub(hub, PutSetting));
  server.Put(CAMERA_ROUTE "/settings", OnHub(hub, PutSettings));
  server.Post(CAMERA_ROUTE "/ptz", OnHub(hub, PostPtz));
  server.Post(CAMERA_ROUTE "/rs485", OnHub(hub, PostRs485));
}

}  // namespace kit::gateway
