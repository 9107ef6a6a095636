// vsgate's HTTP server as clients meet it on the wire: kept-alive and
// pipelined requests, HEAD, byte ranges of files, and the JSON answers to
// requests it cannot serve.
#include <gtest/gtest.h>

#include <string>

#include "gateway_fixture.h"
#include "raw_http.h"

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;

class HttpProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway_ = std::make_unique<GatewayProcess>(cameras_, GatewayOptions{});
    std::string why;
    ASSERT_TRUE(gateway_->Start(why)) << why;
  }
  std::unique_ptr<RawHttpConnection> Connect() {
    return std::make_unique<RawHttpConnection>(gateway_->host(), gateway_->http_port());
  }

  SimulatedCameras cameras_{1};
  std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(HttpProtocol, KeptAlivePipelinedAndHeadRequestsShareAConnection) {
  auto c = Connect();
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(c->Send(get, 1s));
  std::string text;
  EXPECT_EQ(c->ReadStatus(2s, &text), 200);
  EXPECT_NE(text.find("\"cameras\": 1"), std::string::npos) << text;
  // Two at once, answered in order on the same connection.
  ASSERT_TRUE(c->Send(get + "HEAD /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n", 1s));
  text.clear();
  EXPECT_EQ(c->ReadStatus(2s, &text), 200);
  std::string head;
  EXPECT_EQ(c->ReadStatus(1s, &head), 200);
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD has no body";
  // HTTP/1.0 and "Connection: close" end the connection after the answer.
  ASSERT_TRUE(c->Send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 1s));
  EXPECT_EQ(c->ReadStatus(2s), 200);
  EXPECT_TRUE(c->WaitForClose(2s));
}

TEST_F(HttpProtocol, FilesAnswerByteRanges) {
  const HttpReply whole = gateway_->Get("/app.js");
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), 100u);
  struct Case {
    const char* range;
    int status;
    std::string body;     // expected body, for 200 and 206
    std::string content;  // a header line the answer has
  };
  const std::string size = std::to_string(whole.body.size());
  const Case cases[] = {
      {"bytes=0-9", 206, whole.body.substr(0, 10), "Content-Range: bytes 0-9/" + size},
      {"bytes=10-", 206, whole.body.substr(10), "Content-Range: bytes 10-"},
      {"bytes=-5", 206, whole.body.substr(whole.body.size() - 5), "Content-Length: 5"},
      {"bytes=99999999-", 416, "", "Content-Range: bytes */" + size},
      {"bytes=0-1,5-6", 200, whole.body, "Accept-Ranges: bytes"},  // several: the whole file
      {"pages=1", 200, whole.body, "Accept-Ranges: bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto connection = Connect();
    ASSERT_TRUE(connection->Send(
        std::string("GET /app.js HTTP/1.1\r\nHost: localhost\r\nRange: ") + c.range + "\r\n\r\n",
        1s));
    std::string text;
    EXPECT_EQ(connection->ReadStatus(2s, &text), c.status);
    const std::size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(0, end).find(c.content), std::string::npos) << text.substr(0, end);
    if (c.status != 416) {
      EXPECT_EQ(text.substr(end + 4), c.body);
    }
  }
}

TEST_F(HttpProtocol, WhatCannotBeServedIsAnsweredInJson) {
  struct Case {
    const char* request;
    int status;
  };
  const Case cases[] = {
      {"GET /no/such/path HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
      {"BREW /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
      {"GET /healthz HTTP/9.9\r\n\r\n", 400},
      {"GET /healthz\r\n\r\n", 400},
      {"GET /healthz HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"POST /api/cameras/cam0/ptz HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto connection = Connect();
    ASSERT_TRUE(connection->Send(c.request, 1s));
    std::string text;
    EXPECT_EQ(connection->ReadStatus(2s, &text), c.status);
    EXPECT_NE(text.find("application/json"), std::string::npos) << text;
    EXPECT_NE(text.find("\"status\": " + std::to_string(c.status)), std::string::npos) << text;
  }
  EXPECT_TRUE(gateway_->running());
}

}  // namespace
}  // namespace kit::gateway::test
