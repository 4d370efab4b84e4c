/*
 * Runs TCP sockets against real loopback peers inside the test process: a listener that accepts, a
 * bound port that refuses, and a listener whose queue is full. The tests follow a connection from
 * the connect through sends, receives and options to its close or its hand-over to another owner.
 * The kernel picks the ports, so no fixed number can clash. A failed connect shows only in errno
 * and a descriptor of -1, so errno is cleared before the constructor runs and read right after it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/network/socket.h"

namespace {

// A listening socket on a loopback address with a port the kernel picks.
class LoopbackListener {
 public:
  // Any failure leaves fd_ at -1, which Ok() reports. The caller decides whether that matters,
  // since a machine may lack IPv6.
  explicit LoopbackListener(int family = AF_INET, int backlog = 8) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Large enough for either family. Zeroed, so the port is 0 and bind picks a free one.
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    // fd_ goes back to -1 after the close, so the destructor does not close the same number again.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd_, backlog) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    // The chosen port is known only after bind. `length` goes in as the size of the family's
    // address and comes back as the size written.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  // Blocks until a connection is there. The descriptor returned belongs to the caller, who must
  // close it.
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port where nothing listens: bound, so no one else takes it,
// but never listening, so a connect is refused.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    socklen_t length = sizeof v4;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&v4), &length);
    port_ = ntohs(v4.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// Asks for the descriptor's flags and changes nothing. A number that has been given out again
// would count as open too, so ask before opening anything else.
bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(TcpSocket, ConnectsSendsAndReceivesOverLoopback) {
  for (int family : {AF_INET, AF_INET6}) {
    LoopbackListener listener(family);
    if (!listener.Ok()) {
      // Only IPv6 may be skipped; a missing IPv4 loopback fails the test.
      ASSERT_EQ(family, AF_INET6) << "an IPv4 loopback listener must be possible";
      continue;  // no IPv6 loopback on this machine
    }
    const char* host = family == AF_INET ? "127.0.0.1" : "::1";
    for (uint32_t timeout : {0u, 2000u}) {
      SCOPED_TRACE(testing::Message() << host << " timeout " << timeout);
      std::string seen;
      // The peer needs its own thread, because this one blocks in Receive until the reply comes.
      std::thread peer([&] {
        int fd = listener.Accept();
        char buffer[64];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
          seen.append(buffer, static_cast<size_t>(n));
          // "hello world" has 11 bytes. The loop must stop there: the client keeps the connection
          // open while it waits for the reply, so another read would never return.
          if (seen.size() >= 11) break;
        }
        const char reply[] = "0123456789";
        // Ten of the array's eleven bytes; the closing null stays behind.
        write(fd, reply, 10);
        close(fd);
      });
      Network::TCPSocket socket(host, listener.Port(), timeout);
      ASSERT_NE(socket.AsSocket()->GetDescriptor(), -1);
      EXPECT_EQ(socket.AsSocket(), static_cast<Network::Socket*>(&socket));
      EXPECT_TRUE(socket.Send("hel", 3, "lo ", 3, "world", 5));
      char first[4] = {}, second[6] = {};
      // With false as the last argument the call fills both buffers in turn: 4 bytes, then the
      // other 6.
      EXPECT_EQ(socket.Receive(first, 4, second, 6, false), 10u);
      EXPECT_EQ(std::string(first, 4), "0123");
      EXPECT_EQ(std::string(second, 6), "456789");
      // The peer has closed: the end of the stream answers 0.
      EXPECT_EQ(socket.Receive(first, 4, second, 6, true), 0u);
      // The peer thread writes `seen`, so it may be read only after the join.
      peer.join();
      EXPECT_EQ(seen, "hello world");
    }
  }
}

TEST(TcpSocket, PartialReceiveTakesWhatHasArrived) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  Network::TCPSocket socket("127.0.0.1", listener.Port(), 0);
  ASSERT_NE(socket.GetDescriptor(), -1);
  // The kernel completes the handshake from the backlog, so one thread can connect first and
  // accept afterwards.
  int fd = listener.Accept();
  ASSERT_EQ(write(fd, "abc", 3), 3);
  char first[8] = {}, second[8] = {};
  // Sixteen bytes are asked for and three have come, with the peer still open. Waiting for the
  // rest would hang here, so true must mean "what is there".
  EXPECT_EQ(socket.Receive(first, 8, second, 8, true), 3u);
  EXPECT_EQ(std::string(first, 3), "abc");
  close(fd);
}

TEST(TcpSocket, RefusedConnectLeavesNoDescriptorAndReportsTheError) {
  RefusingPort port;
  for (uint32_t timeout : {0u, 1000u}) {
    SCOPED_TRACE(timeout);
    errno = 0;
    Network::TCPSocket socket("127.0.0.1", port.Port(), timeout);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(socket.AsSocket()->GetDescriptor(), -1);
    // From here on each call meets a socket without a descriptor and must fail quietly: false, or
    // 0 bytes received.
    EXPECT_FALSE(socket.Send("x", 1, nullptr, 0, nullptr, 0));
    char buffer[4];
    EXPECT_EQ(socket.Receive(buffer, 4, nullptr, 0, true), 0u);
    EXPECT_FALSE(socket.SetNoDelay(true));
    EXPECT_FALSE(socket.SetKeepAlive());
  }
}

TEST(TcpSocket, TimedConnectGivesUpWhenThePeerDoesNotAnswer) {
  // A listener with a full accept queue drops further handshakes, so a
  // connect to it stays in progress until the time limit.
  LoopbackListener listener(AF_INET, 0);
  ASSERT_TRUE(listener.Ok());
  // Keeps the sockets that did connect open until the test ends.
  std::vector<std::unique_ptr<Network::TCPSocket>> filling;
  bool timed_out = false;
  // How many connections fit a backlog of 0 is the kernel's affair, so up to eight are tried. The
  // first to run out its 150 ms ends the loop.
  for (int i = 0; i < 8 && !timed_out; ++i) {
    errno = 0;
    auto socket = std::make_unique<Network::TCPSocket>("127.0.0.1", listener.Port(), 150);
    if (socket->GetDescriptor() == -1) {
      EXPECT_EQ(errno, ETIMEDOUT);
      timed_out = true;
    }
    filling.push_back(std::move(socket));
  }
  EXPECT_TRUE(timed_out);
}

TEST(TcpSocket, SendOfMoreThanTheSocketTakesAtOnceFails) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  Network::TCPSocket socket("127.0.0.1", listener.Port(), 0);
  ASSERT_NE(socket.GetDescriptor(), -1);
  int peer = listener.Accept();  // never reads
  // 200 ms. The peer never reads, so without a limit the blocking send would wait for ever.
  timeval limit{0, 200000};
  ASSERT_EQ(setsockopt(socket.GetDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
  // 48 MiB, sent as two halves of 24 MiB: meant to be far more than the socket buffers hold, so
  // only part of it can go out before the limit.
  std::vector<char> big(48 << 20, 'x');
  EXPECT_FALSE(socket.Send(big.data(), big.size() / 2, big.data(), big.size() / 2, nullptr, 0));
  close(peer);
}

TEST(TcpSocket, OptionsAreSetOnTheConnection) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  Network::TCPSocket socket("127.0.0.1", listener.Port(), 0);
  ASSERT_NE(socket.GetDescriptor(), -1);
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_TRUE(socket.SetNoDelay(true));
  // Reads the option back from the kernel, so the test does not rest on the return value alone.
  // Any value but 0 means on.
  getsockopt(socket.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
  EXPECT_NE(value, 0);
  EXPECT_TRUE(socket.SetNoDelay(false));
  getsockopt(socket.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(socket.SetKeepAlive());
  getsockopt(socket.GetDescriptor(), SOL_SOCKET, SO_KEEPALIVE, &value, &length);
  EXPECT_NE(value, 0);
  // The descriptor must not pass to a program started by exec, and it must be in blocking mode
  // once connected.
  EXPECT_EQ(fcntl(socket.GetDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(socket.GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(TcpSocket, CloseShutsTheConnectionDown) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  Network::TCPSocket socket("127.0.0.1", listener.Port(), 500);
  ASSERT_NE(socket.GetDescriptor(), -1);
  int peer = listener.Accept();
  socket.Close();
  EXPECT_EQ(socket.GetDescriptor(), -1);
  char byte;
  EXPECT_EQ(read(peer, &byte, 1), 0);  // end of stream seen by the peer
  socket.Close();                      // a second close does nothing
  close(peer);
}

TEST(TcpSocket, DetachHandsTheConnectionToTheHolder) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  auto socket = std::make_unique<Network::TCPSocket>("127.0.0.1", listener.Port(), 0);
  const int fd = socket->GetDescriptor();
  ASSERT_NE(fd, -1);
  int peer = listener.Accept();

  // One byte is there beforehand, so the check below shows that Detach appends a 0 and keeps what
  // came before.
  std::vector<uint8_t> bytes{7};
  std::unique_ptr<Network::SocketDescriptor> holder =
      std::make_unique<Network::SocketDescriptorDefault>(-1);
  socket->Detach(bytes, holder);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 0}));
  EXPECT_EQ(socket->GetDescriptor(), -1);
  ASSERT_TRUE(holder->IsValid());
  // The same number, so the connection was moved and not duplicated: it has one owner at a time.
  EXPECT_EQ(holder->GetDescriptor(), fd);
  EXPECT_EQ(holder->GetNativeDescriptor(), fd);

  socket.reset();  // closes nothing
  EXPECT_TRUE(IsOpenDescriptor(fd));
  // An open descriptor could still be a connection that was shut down, so a byte is sent through
  // to the peer.
  ASSERT_EQ(write(fd, "z", 1), 1);
  char byte = 0;
  ASSERT_EQ(read(peer, &byte, 1), 1);
  EXPECT_EQ(byte, 'z');

  holder.reset();  // the holder closes it
  EXPECT_FALSE(IsOpenDescriptor(fd));
  close(peer);

  // A duplicate of standard output serves as a real descriptor that may be closed freely. Release
  // leaves the holder invalid, so the close falls to the test.
  Network::SocketDescriptorDefault released(dup(1));
  int taken = released.Release();
  EXPECT_FALSE(released.IsValid());
  EXPECT_EQ(released.GetDescriptor(), -1);
  close(taken);
}

}  // namespace
