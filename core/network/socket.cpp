/*
 * Opens TCP connections and moves bytes over them with scatter and gather calls. The TCPSocket
 * constructor resolves the host and passes the addresses in order to ConnectOne, which uses a
 * plain blocking connect or, with a time limit, a non-blocking one that FinishConnect waits for.
 * The outcome lives in descriptor_, where -1 stands for no connection and turns the later
 * operations into failures or no-ops. Detach passes the descriptor to a holder, which then has the
 * duty to close it.
 */
#include "core/network/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>

#include "core/network/socket_address.h"
#include "core/safe_close/safe_close.h"

namespace Network {

namespace {

// Closes `fd` while keeping the errno of the call that failed before.
void CloseKeepingErrno(int fd) {
  int saved = errno;
  SafeClose(fd);
  errno = saved;
}

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return false;
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for a non-blocking connect to finish within `timeout_ms`. It counts
// as made only when the socket is writable and reports no pending error: a
// refused or unreachable peer also makes the socket writable.
bool FinishConnect(int fd, uint32_t timeout_ms) {
  // The deadline is fixed before the loop, so a poll interrupted by a signal resumes with the
  // remaining time. With a limit of 1000 ms and a signal after 400 ms, the next poll waits about
  // 600 ms.
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int64_t left = deadline - MonotonicMs();
    // A negative timeout would make poll wait without limit; 0 checks the socket one last time.
    if (left < 0) left = 0;
    pollfd entry{fd, POLLOUT, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // poll leaves errno alone when time runs out, so the reason is set here for the caller.
      if (ready == 0) errno = ETIMEDOUT;
      return false;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return false;
    if (pending != 0) {
      errno = pending;
      return false;
    }
    return (entry.revents & POLLOUT) != 0;
  }
}

// Answers a connected descriptor in blocking mode, or -1 with errno from the step that failed.
int ConnectOne(const SocketAddressRecord& record, uint32_t timeout_ms) {
  const auto* address = reinterpret_cast<const sockaddr*>(record.address);
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -1;
  if (timeout_ms == 0) {
    if (connect(fd, address, record.length) == 0) return fd;
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!SetBlocking(fd, false)) {
    CloseKeepingErrno(fd);
    return -1;
  }
  bool connected = connect(fd, address, record.length) == 0;
  if (!connected && errno == EINPROGRESS) connected = FinishConnect(fd, timeout_ms);
  // Blocking mode has to come back before the descriptor is handed out: Send treats a partial
  // transfer as a failure, and a non-blocking socket would produce those whenever its send buffer
  // fills up.
  if (!connected || !SetBlocking(fd, true)) {
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SocketDescriptorDefault::~SocketDescriptorDefault() {
  if (descriptor_ != -1) SafeClose(descriptor_);
}

int SocketDescriptorDefault::Release() {
  int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

// The qualified call names the base version, as virtual dispatch no longer reaches a derived class
// here. After ~TCPSocket it finds -1 and does nothing.
Socket::~Socket() { Socket::Close(); }

void Socket::Close() {
  if (descriptor_ == -1) return;
  SafeClose(descriptor_);
  descriptor_ = -1;
}

TCPSocket::TCPSocket(const char* host, uint16_t port, uint32_t timeout_ms) {
  std::vector<SocketAddressRecord> addresses;
  if (!ResolveAddresses(addresses, host, 0, SOCK_STREAM, 0, port, false)) return;
  for (const SocketAddressRecord& record : addresses) {
    // The time limit applies to each address anew, so three silent addresses at 2000 ms can take
    // about 6 seconds.
    descriptor_ = ConnectOne(record, timeout_ms);
    if (descriptor_ != -1) return;
  }
}

TCPSocket::~TCPSocket() {
  Shutdown();
  Socket::Close();
}

void TCPSocket::Close() {
  Shutdown();
  Socket::Close();
}

void TCPSocket::Shutdown() {
  if (descriptor_ != -1) shutdown(descriptor_, SHUT_WR);
}

bool TCPSocket::SetNoDelay(bool on) {
  if (descriptor_ == -1) return false;
  int value = on ? 1 : 0;
  return setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool TCPSocket::SetKeepAlive() {
  if (descriptor_ == -1) return false;
  int value = 1;
  return setsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0;
}

bool TCPSocket::Send(const void* data1, size_t length1, const void* data2, size_t length2,
                     const void* data3, size_t length3) {
  if (descriptor_ == -1) return false;
  iovec parts[3] = {{const_cast<void*>(data1), length1},
                    {const_cast<void*>(data2), length2},
                    {const_cast<void*>(data3), length3}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error result instead of a SIGPIPE,
  // which would end the process by default.
  ssize_t sent = sendmsg(descriptor_, &message, MSG_NOSIGNAL);
  return sent >= 0 && static_cast<size_t>(sent) == length1 + length2 + length3;
}

size_t TCPSocket::Receive(void* buffer1, size_t length1, void* buffer2, size_t length2,
                          bool partial) {
  if (descriptor_ == -1) return 0;
  iovec parts[2] = {{buffer1, length1}, {buffer2, length2}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  // Even with MSG_WAITALL the count can fall short at the end of the stream or after a signal, so
  // callers have to compare it with the length they asked for.
  ssize_t received = recvmsg(descriptor_, &message, partial ? 0 : MSG_WAITALL);
  return received > 0 ? static_cast<size_t>(received) : 0;
}

void TCPSocket::Detach(std::vector<uint8_t>& bytes, std::unique_ptr<SocketDescriptor>& holder) {
  bytes.push_back(0);
  holder = std::make_unique<SocketDescriptorDefault>(descriptor_);
  // Cleared after the holder exists, so an exception from make_unique leaves the connection here.
  // From then on Shutdown and Close do nothing on this socket and cannot disturb the holder's
  // connection.
  descriptor_ = -1;
}

}  // namespace Network
