// The socket helpers and the connection base class.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "loopback.h"
#include "network/gsocket.h"
#include "network/simple_client_object.h"
#include "stravo_fixture.h"

namespace stravo_test {
namespace {

namespace GSocket = stravo::GSocket;
using namespace std::chrono_literals;

// Accepts connections on port 80 of a loopback address of its own.
class Listener {
 public:
  // The port is the same for each listener, as CountingClient connects to port 80, so the address
  // alone tells listeners apart.
  Listener() : address(kit::test::unique_loopback_address()) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets bind succeed although an earlier connection on this address may still be in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // EXPECT rather than ASSERT: a constructor cannot hold the return statement that ASSERT
    // expands to.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
    // The kernel completes up to about this many connections on its own. That is why a test can
    // connect and call Accept afterwards on the same thread, or never call it.
    EXPECT_EQ(listen(fd, 8), 0);
  }
  ~Listener() {
    for (int peer : peers) close(peer);
    close(fd);
  }
  // Blocks until a connection is waiting. The descriptor stays in peers, and the destructor closes
  // it.
  int Accept() {
    const int peer = accept(fd, nullptr, nullptr);
    peers.push_back(peer);
    return peer;
  }

  std::string address;

 private:
  int fd;
  std::vector<int> peers;
};

// Counts the handler calls of the base class.
class CountingClient : public stravo::SimpleClientObject {
 public:
  CountingClient() : SimpleClientObject(80) {}
  // Closes while the object is still a CountingClient; once the base destructor runs, virtual
  // calls no longer reach the override below.
  ~CountingClient() override { CloseSocket(); }
  void DisconnectionHandler(bool by_error) override {
    // The base version still does its own work; afterwards exactly one of the two counters goes
    // up.
    SimpleClientObject::DisconnectionHandler(by_error);
    (by_error ? by_error_calls : plain_calls)++;
  }
  int plain_calls = 0;
  int by_error_calls = 0;
};

class SocketLayerTest : public StravoTest {};

TEST_F(SocketLayerTest, ConnectToEmptyNameFailsAtOnceWithoutTrace) {
  CountingClient client;
  TraceCapture trace;
  EXPECT_FALSE(client.Connect(""));
  // An empty trace shows that the call gives up before the "Trying connect to" line that other
  // attempts write.
  EXPECT_EQ(trace.Text(), "");
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketLayerTest, UnresolvableNameIsTracedAndLeavesTheObjectClosed) {
  CountingClient client;
  TraceCapture trace;
  // The top-level domain "invalid" is reserved and never resolves, so the result does not depend
  // on the network.
  EXPECT_FALSE(client.Connect("no-such-host.invalid"));
  EXPECT_EQ(trace.Text(), "Unable to resolve server: \"no-such-host.invalid\"\n");
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.IsConnecting());
}

TEST_F(SocketLayerTest, ResolvesDottedAddressesAndHostNames) {
  EXPECT_EQ(GSocket::ResolveAddress("127.1.2.3"), htonl(0x7F010203));
  EXPECT_EQ(GSocket::ResolveAddress("localhost"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(GSocket::ResolveAddress("no-such-host.invalid"), GSocket::kNoAddress);
  // A null name breaks a precondition and throws, whereas a name that cannot be resolved is an
  // ordinary result, kNoAddress.
  EXPECT_THROW(GSocket::ResolveAddress(nullptr), stravo::RuntimeError);
}

TEST_F(SocketLayerTest, ConnectTracesAndReconnectClosesTheOpenConnectionFirst) {
  Listener listener;
  CountingClient client;
  TraceCapture trace;
  ASSERT_TRUE(client.Connect(listener.address.c_str()));
  // Text() also ends the capture, so the trace of the second Connect below is not part of this
  // comparison.
  EXPECT_EQ(trace.Text(), "Trying connect to: \"" + listener.address + ":80\"\nconnect to \"" +
                              listener.address + ":80\" successfully\n");
  EXPECT_TRUE(client.IsConnected());
  char name[300];
  client.CopyServerName(name, sizeof(name));
  EXPECT_EQ(name, listener.address);

  // Connecting again while connected first closes the old connection, which counts as one plain
  // disconnection; the Disconnect below makes it two.
  ASSERT_TRUE(client.Connect(listener.address.c_str()));
  EXPECT_EQ(client.plain_calls, 1);
  EXPECT_TRUE(client.Disconnect());
  EXPECT_FALSE(client.Disconnect());  // closed: no second handler call
  EXPECT_EQ(client.plain_calls, 2);
  EXPECT_EQ(client.by_error_calls, 0);
}

TEST_F(SocketLayerTest, RefusedConnectIsTracedWithTheErrorCode) {
  CountingClient client;
  // Nobody listens on this address, so the kernel refuses at once; 111 is ECONNREFUSED on Linux.
  const std::string address = kit::test::unique_loopback_address();
  TraceCapture trace;
  EXPECT_FALSE(client.Connect(address.c_str()));
  EXPECT_NE(trace.Text().find("connect to \"" + address + ":80\" failed! Error code: 111\n"),
            std::string::npos);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(SocketLayerTest, ReceiveReportsTheGracefulCloseWithThePeersAddress) {
  Listener listener;
  const GSocket::SocketHandle s = GSocket::Connect(listener.address.c_str(), 80);
  ASSERT_NE(s, GSocket::kInvalidSocket);
  const int peer = listener.Accept();
  ASSERT_EQ(send(peer, "abc", 3, 0), 3);

  char buffer[8];
  int count = 0;
  ASSERT_TRUE(GSocket::Receive(s, buffer, sizeof(buffer), &count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));  // zero-filled behind the data

  // Ends only the sending direction: s reads the end of the stream while the peer's descriptor
  // stays open.
  shutdown(peer, SHUT_WR);
  TraceCapture trace;
  // The end of the stream is reported as false, not as success with a count of 0.
  EXPECT_FALSE(GSocket::Receive(s, buffer, sizeof(buffer), &count));
  EXPECT_EQ(trace.Text(), "Graceful disconnected from: " + listener.address + ":80\n");
  EXPECT_TRUE(GSocket::Close(s));
}

TEST_F(SocketLayerTest, ReceiveGivesUpOnASilentConnection) {
  Listener listener;
  const GSocket::SocketHandle s = GSocket::Connect(listener.address.c_str(), 80);
  listener.Accept();
  char buffer[8];
  int count = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GSocket::Receive(s, buffer, sizeof(buffer), &count, 100));
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  GSocket::Close(s);
}

TEST_F(SocketLayerTest, SendsLargeBuffersWhole) {
  Listener listener;
  const GSocket::SocketHandle s = GSocket::Connect(listener.address.c_str(), 80);
  const int peer = listener.Accept();
  // 8 MiB plus 3 bytes, more than socket buffers usually hold, so Send has to carry on after
  // partial writes. The different tail would reveal a lost or misplaced end.
  const std::string bytes = std::string(8 << 20, 'x') + "end";
  // The reader needs a thread of its own: with nobody reading, Send would wait for buffer space.
  // Capturing bytes by reference works because get() returns before bytes goes away.
  auto reader = std::async(std::launch::async, [peer, &bytes] {
    std::string got;
    char buffer[65536];
    while (got.size() < bytes.size()) {
      const ssize_t n = recv(peer, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got == bytes;
  });
  EXPECT_TRUE(GSocket::Send(s, bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_TRUE(reader.get());
  GSocket::Close(s);
}

TEST_F(SocketLayerTest, SendToAClosedPeerFailsWithoutSignalAndNotifiesTheHandler) {
  Listener listener;
  CountingClient client;
  ASSERT_TRUE(client.Connect(listener.address.c_str()));
  close(listener.Accept());
  const std::string bytes(65536, 'x');
  bool sent = true;
  // The first sends may still succeed, because TCP learns of the closed peer only from its answer.
  // The loop stops at the first failure, so the handler must have been called exactly once.
  for (int i = 0; i < 100 && sent; ++i) sent = client.Send(bytes.data(), 65536);
  EXPECT_FALSE(sent);  // and the process is still here: no SIGPIPE
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.by_error_calls, 1);
}

TEST_F(SocketLayerTest, ReadinessWorksOnDescriptorsBeyondSelectsLimit) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // An fd_set holds descriptors below FD_SETSIZE only; with the usual 1024 this one is 1124, which
  // select cannot express.
  const int high = FD_SETSIZE + 100;
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
  Listener listener;
  const GSocket::SocketHandle low = GSocket::Connect(listener.address.c_str(), 80);
  const int peer = listener.Accept();
  // Gives the same connection a second, high number. After low is closed, high is its only
  // descriptor on this side.
  ASSERT_EQ(dup2(low, high), high);
  close(low);
  // Nothing has been sent yet, so the check answers 0; after the send, the waiting variant gets up
  // to a second for the byte to arrive.
  EXPECT_EQ(GSocket::CheckReadCondition(high), 0);
  ASSERT_EQ(send(peer, "x", 1, 0), 1);
  EXPECT_EQ(GSocket::WaitReadCondition(high, 1000), 1);
  GSocket::Close(high);
}

TEST_F(SocketLayerTest, InvalidSocketIsRefused) {
  char buffer[4];
  int count;
  EXPECT_THROW(GSocket::CheckReadCondition(GSocket::kInvalidSocket), stravo::RuntimeError);
  EXPECT_THROW(GSocket::Send(GSocket::kInvalidSocket, "x", 1), stravo::RuntimeError);
  EXPECT_THROW(GSocket::Receive(GSocket::kInvalidSocket, buffer, 4, &count), stravo::RuntimeError);
  // Read after all three calls, since each refusal adds its own entry. An entry quotes the
  // condition that failed, so rewording a check in the library changes these texts.
  const std::string log = ExceptionLogText();
  EXPECT_NE(log.find("Desc: s!=INVALID_SOCKET\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Desc: s!=INVALID_SOCKET && buf!=NULL && len>0"), std::string::npos);
  EXPECT_NE(log.find("Desc: s!=INVALID_SOCKET && data_buf!=NULL && buf_size>0"), std::string::npos);
}

}  // namespace
}  // namespace stravo_test
