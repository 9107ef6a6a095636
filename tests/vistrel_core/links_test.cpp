// The two connection classes against a plain loopback listener: connect
// rules, the line receives and their limits, sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/request_link.h"
#include "config/tcp_link.h"
#include "loopback.h"

namespace vistrel {
namespace {

// A listener on a fresh loopback address and an ephemeral port; Accept gives
// the server side of the next connection.
class Listener {
 public:
  // The port is left at zero for the bind, so the kernel picks a free one and getsockname reads it
  // back in network byte order. The backlog of 4 lets a connect finish before Accept is called,
  // which is why a test can do the two in turn on one thread.
  Listener() : address_(kit::test::unique_loopback_address()) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~Listener() { close(fd_); }
  int Accept() { return accept(fd_, nullptr, nullptr); }
  int Fd() const { return fd_; }
  const char* Address() const { return address_.c_str(); }
  unsigned short Port() const { return port_; }

 private:
  std::string address_;
  int fd_ = -1;
  unsigned short port_ = 0;
};

// MSG_NOSIGNAL turns a write to a broken connection into a failed assertion instead of a SIGPIPE
// that would end the test program. The bytes must go out in a single send, which holds for the
// short texts used here.
void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Every test here begins with an open link and with the accepted server side in peer, so the test
// plays the remote end by hand.
class TcpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.ConnectTimed(listener.Address(), listener.Port()));
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    link.Close();
    if (peer >= 0) close(peer);
  }
  // Resetting peer to -1 keeps TearDown from closing the same descriptor number a second time.
  void ClosePeer() {
    close(peer);
    peer = -1;
  }

  Listener listener;
  TcpLink link;
  int peer = -1;
};

// Both lines arrive in one write, so the first call has to leave "next\n" in place for the second.
// Carriage returns do not end a line: the first result is all five bytes of "OK\r\r\n". The
// capacity counts text bytes only, so 15 leaves room for the terminator in a buffer of 16.
TEST_F(TcpLinkTest, ReceiveLineStopsAtTheFirstLineFeedAndHonoursCapacity) {
  char buffer[16];
  Write(peer, "OK\r\r\nnext\n");
  ASSERT_TRUE(link.ReceiveLine(buffer, 15));
  EXPECT_STREQ(buffer, "OK\r\r\n");
  ASSERT_TRUE(link.ReceiveLine(buffer, 5));  // exactly capacity bytes
  EXPECT_STREQ(buffer, "next\n");
  Write(peer, "abcdef\n");
  EXPECT_FALSE(link.ReceiveLine(buffer, 6)) << "seven bytes do not fit six";
  ClosePeer();
  EXPECT_FALSE(link.ReceiveLine(buffer, 15));
}

// Six bytes stand before HEART (CR, LF, 0x01, x, y, z) and none of them reaches the buffer. The
// second line has nothing to drop, which shows that the first call stopped right after its own
// line feed.
TEST_F(TcpLinkTest, MarkedLineDropsBytesBeforeTheMark) {
  char buffer[32];
  Write(peer, "\r\n\x01xyzHEART\r\nGPIO 1\r\n");
  ASSERT_TRUE(link.ReceiveMarkedLine(buffer, 31));
  EXPECT_STREQ(buffer, "HEART\r\n");
  ASSERT_TRUE(link.ReceiveMarkedLine(buffer, 31));
  EXPECT_STREQ(buffer, "GPIO 1\r\n");
}

// The data holds a line feed, 0xff and a zero byte, so neither a line end nor a terminator may
// stop the receive. For the same reason both strings are built with an explicit length of 4. The
// odd start value of count proves that the call writes it.
TEST_F(TcpLinkTest, ReceiveUntilClosedCollectsEverything) {
  char buffer[8];
  int count = -5;
  Write(peer, std::string("\x0a\xff\x00z", 4));
  ClosePeer();
  ASSERT_TRUE(link.ReceiveUntilClosed(buffer, 7, &count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("\x0a\xff\x00z", 4));
}

// A peer that closes without sending is a success with a count of 0, while eight bytes against a
// capacity of 7 are a failure. The second half needs a link of its own because the first
// connection has already ended.
TEST_F(TcpLinkTest, ReceiveUntilClosedWithNothingAndWithTooMuch) {
  char buffer[8];
  int count = -5;
  ClosePeer();
  ASSERT_TRUE(link.ReceiveUntilClosed(buffer, 7, &count));
  EXPECT_EQ(count, 0);

  TcpLink second;
  ASSERT_TRUE(second.ConnectTimed(listener.Address(), listener.Port()));
  const int other = listener.Accept();
  Write(other, "12345678");
  close(other);
  EXPECT_FALSE(second.ReceiveUntilClosed(buffer, 7, &count));
}

TEST_F(TcpLinkTest, OnceOperationsAndClose) {
  EXPECT_TRUE(link.SendOnce("telnetswitch\r\n", 14));
  char received[32] = {};
  EXPECT_EQ(recv(peer, received, sizeof received, 0), 14);
  Write(peer, "abc");
  char buffer[8];
  int count = 0;
  // The link takes all three bytes here, which matters for the end of the test: Linux also resets
  // a connection that is closed with unread data, so the reset seen below must come from the way
  // the link closes.
  ASSERT_TRUE(link.ReceiveOnce(buffer, 8, &count));
  EXPECT_EQ(count, 3);
  link.SetSendTimeout(-5);  // taken as no time-out
  link.Close();
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.Handle(), -1);
  EXPECT_FALSE(link.SendOnce("x", 1));
  EXPECT_FALSE(link.ReceiveOnce(buffer, 8, &count));
  // The failed receive has replaced the earlier count of 3 with -1.
  EXPECT_EQ(count, -1);
  link.SetSendTimeout(100);  // no socket: nothing happens
  // The close resets the connection rather than ending it gracefully.
  EXPECT_EQ(recv(peer, received, sizeof received, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(TcpLinkTest, ShutdownWakesABlockedReceive) {
  std::thread receiver([&] {
    char buffer[16];
    EXPECT_FALSE(link.ReceiveLine(buffer, 15));
  });
  // The pause gives the receiver time to block inside ReceiveLine. The main thread then only shuts
  // the connection down and leaves the handle open until the receiver is joined, so the descriptor
  // number cannot be reused under a running receive.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  link.Shutdown();
  receiver.join();
  EXPECT_TRUE(link.IsOpen()) << "the handle stays until Close";
}

// Host names, a fifth part, an empty text and an octet above 255 are all turned down. The 200 ms
// bound shows that the refusal comes without a long name lookup or connect wait, and the handle
// stays at -1 each time.
TEST(TcpLinkConnect, OnlyDottedAddressesThatAnswer) {
  TcpLink link;
  for (const char* address : {"localhost", "example.invalid", "1.2.3.4.5", "", "256.0.0.1"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.ConnectTimed(address, 23)) << address;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << address;
    EXPECT_EQ(link.Handle(), -1);
  }
  EXPECT_FALSE(link.ConnectTimed(nullptr, 23));
  // Refused: fails at once, well inside the connect wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.ConnectTimed(kit::test::unique_loopback_address().c_str(), 23));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(RequestLinkTest, ConnectsBlockingAndSendsWhole) {
  Listener listener;
  RequestLink link;
  ASSERT_TRUE(link.Connect(listener.Address(), listener.Port(), 10));
  EXPECT_TRUE(link.IsBlocking());
  const int peer = listener.Accept();
  const std::string request = "GET /ptz?cmd=up HTTP/1.1\r\nUser-Agent: SVMP4Control\r\n\r\n";
  EXPECT_TRUE(link.SendAll(request.data(), static_cast<int>(request.size())));

  // Non-blocking: a large request still goes out whole while the peer reads.
  ASSERT_TRUE(link.SetBlocking(false));
  // The 4 MiB text (4 << 20 is 4194304 bytes) is meant to outrun the socket buffers, so the reader
  // has to drain the peer while SendAll runs. The small request was not read before, so the reader
  // counts both and the order can be checked too.
  const std::string large(4 << 20, 'p');
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    while (received.size() < request.size() + large.size()) {
      const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(link.SendAll(large.data(), static_cast<int>(large.size())));
  reader.join();
  // Joining the reader first is what allows received to be read here without a lock.
  EXPECT_EQ(received.size(), request.size() + large.size());
  EXPECT_EQ(received.substr(0, request.size()), request);
  EXPECT_TRUE(link.Close());
  EXPECT_TRUE(link.Close());
  EXPECT_FALSE(link.IsOpen());
  close(peer);
}

// A listener that never accepts, with its queue filled: a connect to it
// gets no answer until its wait runs out.
class SilentListener {
 public:
  // Calling listen again on a listening socket lowers its backlog from 4 to 0. Linux still queues
  // one connection at that setting, so four fillers are more than enough to fill it. They are
  // non-blocking because most of these connects do not complete, and their results are ignored for
  // that reason.
  SilentListener() {
    ::listen(listener_.Fd(), 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(listener_.Port());
    inet_pton(AF_INET, listener_.Address(), &peer.sin_addr);
    for (int i = 0; i < 4; ++i) {
      fillers_[i] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(fillers_[i], reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handshakes land
  }
  ~SilentListener() {
    for (int fd : fillers_) close(fd);
  }
  const char* Address() const { return listener_.Address(); }
  unsigned short Port() const { return listener_.Port(); }

 private:
  Listener listener_;
  int fillers_[4] = {-1, -1, -1, -1};
};

TEST(RequestLinkTest, AnInterruptEndsAHangingConnectAndLaterOnes) {
  SilentListener silent;
  RequestLink link;
  // It starts as true so that the false checked below can only come from Connect. Both results are
  // written by the owner thread and read after its join.
  bool connected = true;
  std::chrono::steady_clock::duration took{};
  std::thread owner([&] {
    const auto start = std::chrono::steady_clock::now();
    connected = link.Connect(silent.Address(), silent.Port(), 10);
    took = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  link.Interrupt();
  owner.join();
  EXPECT_FALSE(connected);
  // The measured time includes the 100 ms before the interrupt, so the connect has about 2.4
  // seconds to notice it.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_FALSE(link.IsOpen());
  // It stays interrupted: even a listener that answers is not reached.
  Listener listener;
  EXPECT_FALSE(link.Connect(listener.Address(), listener.Port(), 2));
  EXPECT_FALSE(link.IsOpen());
}

TEST(RequestLinkTest, AnInterruptEndsAnOpenConnection) {
  Listener listener;
  RequestLink link;
  ASSERT_TRUE(link.Connect(listener.Address(), listener.Port(), 2));
  const int peer = listener.Accept();
  // Interrupt alone must end the connection, as Close is not called in this test. The peer reads
  // an orderly end (0), not the reset that TcpLink produces on its close.
  link.Interrupt();
  EXPECT_FALSE(link.SendAll("x", 1));
  char byte;
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);  // the peer sees the end
  close(peer);
}

// One connect fails on a host name and the other on an address where nothing listens. Both must
// leave the link closed, and a send on it then fails instead of using a stale descriptor.
TEST(RequestLinkTest, FailedConnectsLeaveNoSocket) {
  RequestLink link;
  EXPECT_FALSE(link.Connect("camera.example", 80, 1));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.Connect(kit::test::unique_loopback_address().c_str(), 80, 1));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.SendAll("x", 1));
}

}  // namespace
}  // namespace vistrel

#include <linux/capability.h>
#include <sys/syscall.h>

namespace vistrel {
namespace {

// Drops CAP_NET_ADMIN from the calling thread's effective set (capabilities
// are per thread on Linux), as for an ordinary process.
bool DropNetAdminOnThisThread() {
  // A pid of 0 means the calling thread. Version 3 of this interface passes 64 capability bits as
  // two 32-bit blocks, hence the array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_NET_ADMIN is 12, so this clears bit 12 of block 0. Reading the sets first keeps the other
  // capabilities as they were.
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// The capability is dropped on a thread of its own, so the thread that runs the remaining tests
// keeps its rights. granted starts as true, so the final check proves that the link reported the
// refusal. If the drop itself fails, the outcome says nothing and the test is skipped.
TEST(RequestLinkTest, RefusedDebugOptionDoesNotFailTheConnect) {
  Listener listener;
  bool connected = false, granted = true, dropped = false;
  std::thread unprivileged([&] {
    dropped = DropNetAdminOnThisThread();
    RequestLink link;
    connected = link.Connect(listener.Address(), listener.Port(), 2);
    granted = link.DebugOptionGranted();
  });
  unprivileged.join();
  if (!dropped) GTEST_SKIP() << "cannot change this thread's capabilities";
  EXPECT_TRUE(connected);
  EXPECT_FALSE(granted);
}

}  // namespace
}  // namespace vistrel
