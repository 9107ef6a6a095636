/*
 * Runs RTSP clients against a server and reduces each run to one value: a failure text that is
 * empty on success, packet statistics, or the raw reply. Two of the functions start command-line
 * tools under `timeout` through RunCommand and read their merged output; another builds a
 * GStreamer pipeline inside the test process, and the last writes the request to a plain TCP
 * socket. Each call blocks until its client has finished or run out of time, and nothing is kept
 * here between calls.
 */
#include "rtsp_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include <gio/gio.h>
#include <gst/gst.h>

#include "command_output.h"

namespace kit::gateway::test {

using kit::test::RunCommand;

std::string RtspsFailure(const std::string& url, const std::string& ca_file,
                         const std::string& user, const std::string& password) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // Each fakesink ends its branch after its num-buffers, and the pipeline posts EOS only once both
  // sinks have. Video alone, or sound alone, therefore never counts as success.
  GstElement* pipeline = gst_parse_launch(
      ("rtspsrc name=s protocols=tcp location=" + url +
       " s. ! rtpmp4vdepay ! fakesink num-buffers=50 s. ! rtppcmadepay ! fakesink num-buffers=8")
          .c_str(),
      &error);
  if (pipeline == nullptr) {
    std::string why = error != nullptr ? error->message : "no pipeline";
    g_clear_error(&error);
    return why;
  }
  // The lookup returns a reference of its own, so every path out has to release `source` as well
  // as the pipeline.
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "s");
  if (!ca_file.empty()) {
    GTlsDatabase* database = g_tls_file_database_new(ca_file.c_str(), &error);
    if (database == nullptr) {
      std::string why = error != nullptr ? error->message : "no CA";
      g_clear_error(&error);
      gst_object_unref(source);
      gst_object_unref(pipeline);
      return why;
    }
    // The property takes its own reference, so the local one can be dropped right away.
    g_object_set(source, "tls-database", database, nullptr);
    g_object_unref(database);
  }
  if (!user.empty())
    g_object_set(source, "user-id", user.c_str(), "user-pw", password.c_str(), nullptr);
  gst_object_unref(source);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Messages of other kinds are discarded while waiting; a null result means that neither EOS nor
  // an error came in time.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string why;
  if (message == nullptr) {
    why = "nothing within 30 s";
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    why = std::string(error->message) + (debug != nullptr ? std::string(": ") + debug : "");
    g_clear_error(&error);
    g_free(debug);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes, hence this order.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return why;
}

Received Probe(const std::string& url, const std::string& transport, int seconds) {
  // The 20 s on top cover connecting and the wait for the first packets: for 4 s of reading, the
  // tool is killed after 24 s. With p=0 the lines carry no section name, so a packet reads like
  // "video,0.040000,K__" and a stream like "mpeg4,Simple Profile".
  const std::string command =
      "timeout " + std::to_string(seconds + 20) + " ffprobe -v error -rtsp_transport " + transport +
      " -read_intervals %+" + std::to_string(seconds) +
      " -show_entries packet=codec_type,pts_time,flags:stream=codec_name,profile -of csv=p=0 -i " +
      url + " 2>&1";
  Received r;
  r.raw = RunCommand(command).text;
  std::istringstream lines(r.raw);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    const std::string kind = line.substr(0, comma);
    // Whatever is not a packet goes into `codecs`: the stream lines, but also error lines, since
    // stderr is merged in.
    if (kind != "video" && kind != "audio") {
      r.codecs += line + " ";
      continue;
    }
    const double t = std::atof(line.c_str() + comma + 1);
    if (kind == "video") {
      // A negative time means no picture yet, so the first picture sets the start and adds no gap.
      // Times 0.04, 0.08 and 0.58 give a longest gap of 0.5.
      if (r.first_video < 0) r.first_video = t;
      if (r.last_video >= 0) r.longest_video_gap = std::max(r.longest_video_gap, t - r.last_video);
      r.last_video = t;
      ++r.video;
      // Searching from the last comma keeps the K to the flags field.
      const size_t flags = line.rfind(',');
      if (flags != std::string::npos && line.find('K', flags) != std::string::npos) ++r.video_keys;
    } else {
      ++r.audio;
    }
  }
  return r;
}

std::string RtspsrcFailure(const std::string& url, const std::string& protocols,
                           const std::string& video_decoder) {
  const std::string text = RunCommand("timeout 30 gst-launch-1.0 rtspsrc location=" + url +
                                      " protocols=" + protocols + " name=s s. ! " + video_decoder +
                                      " ! fakesink num-buffers=75"
                                      " s. ! rtppcmadepay ! alawdec ! fakesink num-buffers=8 2>&1")
                               .text;
  // The pipeline ends (EOS) once both sinks have decoded their share, with
  // no error before. What rtspsrc reports while it tears the session down
  // afterwards is left out: on a loaded machine its closing PAUSE has found
  // the connection closed already.
  const size_t eos = text.find("Got EOS from element \"pipeline0\"");
  if (eos == std::string::npos || text.substr(0, eos).find("ERROR") != std::string::npos)
    return text.substr(0, 2000);
  return "";
}

// An empty result means that connecting or sending failed, or that no byte came back.
std::string Describe(const std::string& host, int port, const std::string& url,
                     const std::string& authorization) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // `host` must be a dotted IPv4 address; names are not looked up.
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  // The limit holds for each recv, so a silent server ends the loops below instead of hanging the
  // test.
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" +
        (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; otherwise SIGPIPE
    // could end the whole test process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[2048];
      ssize_t n = 0;
      while (reply.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
      // The body (an SDP) as far as Content-Length says.
      const std::size_t end = reply.find("\r\n\r\n");
      const std::size_t length = reply.find("Content-Length: ");
      // The length counts only when it stands before the blank line, that is, among the headers.
      if (end != std::string::npos && length != std::string::npos && length < end) {
        // 4 is the blank line's size and 16 that of "Content-Length: ". With the headers ending at
        // 120 and a length of 300, reading goes on until 424 bytes are in.
        const std::size_t want = end + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
        while (reply.size() < want && (n = recv(fd, buf, sizeof buf, 0)) > 0)
          reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return reply;
}

}  // namespace kit::gateway::test
