#include "recording/recording_routes.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/log.h"
#include "http/camera_route.h"
#include "recording/cluster_recordings.h"
#include "recording/mp4_stream.h"
#include "recording/segment_name.h"

namespace kit::gateway::recording {
namespace {

nlohmann::json SegmentJson(const SegmentRow& s) {
  return {{"id", s.id},         {"camera", s.camera}, {"path", s.path}, {"start_ms", s.start_ms},
          {"end_ms", s.end_ms}, {"bytes", s.bytes},   {"open", s.open}, {"events", s.events}};
}

nlohmann::json EventJson(const EventRow& e) {
  return {{"id", e.id},
          {"camera", e.camera},
          {"time_ms", e.time_ms},
          {"kind", e.kind},
          {"line", e.line}};
}

// A query parameter as milliseconds; false when it is there and not a number.
bool TimeParam(const httplib::Request& req, const char* name, std::int64_t& out) {
  if (!req.has_param(name)) return true;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0) return false;
  out = value;
  return true;
}

// GET /api/cameras/NAME/recordings: the camera's segments and events of a
// time span, in a cluster those of every member that recorded it.
void ListRecordings(const RecordingRoutes& routes, const httplib::Request& req,
                    httplib::Response& res) {
  const std::string camera = req.matches[1].str();
  const auto store = routes.store();
  // In a cluster a camera may be served, and have been recorded,
  // elsewhere: ?local=1 is another member asking for ours alone.
  const bool local = req.get_param_value("local") == "1";
  if (!routes.serves(camera) && !(routes.locator && (local || routes.locator->Locate(camera))))
    return SendError(res, 404, "no camera \"" + camera + "\"");
  std::int64_t to = ToEpochMs(WallClock::now()) + 60000;
  std::int64_t from = to - 24 * 3600 * 1000;
  if (!TimeParam(req, "from", from) || !TimeParam(req, "to", to))
    return SendError(res, 400, "from and to are times in milliseconds since 1970");
  nlohmann::json segments = nlohmann::json::array(), events = nlohmann::json::array();
  if (store) {
    for (const auto& s : store->Segments(camera, from, to)) segments.push_back(SegmentJson(s));
    for (const auto& e : store->Events(camera, from, to, 1000)) events.push_back(EventJson(e));
  }
  nlohmann::json reply{{"camera", camera},
                       {"recording", store != nullptr},
                       {"segments", segments},
                       {"events", events}};
  if (routes.locator && !local) {
    const auto missing = MergeClusterRecordings(*routes.locator, camera, from, to,
                                                req.get_header_value("Authorization"),
                                                reply["segments"], reply["events"]);
    if (!missing.empty()) reply["members_missing"] = missing;
  }
  SendJson(res, reply);
}

// "door-2026-12-24-14-05-09": the name a download is saved under.
std::string DownloadName(const SegmentRow& row) {
  const std::filesystem::path path(row.path);
  return row.camera + "-" + path.parent_path().filename().string() + "-" + path.stem().string();
}

// The segment as recorded, read as it is sent (a segment can be hundreds of
// megabytes), with ranges for players that seek; what is written meanwhile
// waits for the next request.
void SendSegmentAvi(const SegmentRow& row, const std::string& file, httplib::Response& res) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (ec || !*in) return SendError(res, 404, "the recording's file is gone");
  res.set_header("Content-Disposition", "attachment; filename=\"" + DownloadName(row) + ".avi\"");
  res.set_content_provider(static_cast<size_t>(size), "video/x-msvideo",
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char chunk[64 * 1024];
                             const size_t n = std::min(length, sizeof chunk);
                             in->seekg(static_cast<std::streamoff>(offset));
                             if (!in->read(chunk, static_cast<std::streamsize>(n))) return false;
                             return sink.write(chunk, n);
                           });
}

// Fragmented MP4 with H.264 and AAC, transcoded as it is sent, from
// ?start=SECONDS on (the key frame before it).
void SendSegmentMp4(const SegmentRow& row, const std::string& file, const httplib::Request& req,
                    httplib::Response& res) {
  double start = 0;
  if (req.has_param("start")) {
    char* end = nullptr;
    const std::string text = req.get_param_value("start");
    start = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(start >= 0) || start > 86400)
      return SendError(res, 400, "start is the second to play from (0..86400)");
  }
  std::string error;
  std::shared_ptr<Mp4Stream> stream = Mp4Stream::Open(file, start, {}, error);
  if (!stream) return SendError(res, 500, error);
  res.set_header("Content-Disposition", "inline; filename=\"" + DownloadName(row) + ".mp4\"");
  // The whole stream, whatever range a player asks for: a stream made
  // as it is sent has no byte offsets to seek to (?start= seeks).
  res.status = 200;
  res.set_chunked_content_provider(
      "video/mp4", [stream, id = row.id](size_t, httplib::DataSink& sink) {
        std::string bytes, why;
        if (!stream->Next(bytes, why)) {
          LogWarning("recording", "segment " + std::to_string(id) + " as MP4: " + why);
          return false;
        }
        if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) return false;
        if (stream->done()) sink.done();
        return true;
      });
}

// GET /api/recordings/ID.avi and ID.mp4.
void SendSegment(const RecordingRoutes& routes, const httplib::Request& req,
                 httplib::Response& res) {
  const auto store = routes.store();
  const auto row = store ? store->Segment(std::stoll(req.matches[1].str())) : std::nullopt;
  if (!row) return SendError(res, 404, "no such recording");
  const std::string file = store->FileOf(*row).string();
  res.set_header("Cache-Control", "no-store");
  if (req.matches[2].str() == "avi") return SendSegmentAvi(*row, file, res);
  SendSegmentMp4(*row, file, req, res);
}

}  // namespace

void RegisterRecordingRoutes(HttpServer& http, RecordingRoutes routes) {
  auto shared = std::make_shared<const RecordingRoutes>(std::move(routes));
  http.Get(CAMERA_ROUTE "/recordings",
           [shared](const httplib::Request& req, httplib::Response& res) {
             ListRecordings(*shared, req, res);
           });
  http.Get(R"(/api/recordings/(\d{1,18})\.(avi|mp4))",
           [shared](const httplib::Request& req, httplib::Response& res) {
             SendSegment(*shared, req, res);
           });
}

}  // namespace kit::gateway::recording
