// Client-side TCP sockets: the TCPSocket connects to a host and port, with
// an optional time limit, and offers stream operations; it can hand its
// connection to a descriptor holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/non_copyable.h"

namespace Network {

// Holds one socket descriptor; -1 when none.
class SocketDescriptor : public Common::NonCopyable {
 public:
  virtual ~SocketDescriptor() = default;

  virtual bool IsValid() const = 0;
  virtual int GetDescriptor() const = 0;
  // Gives up the descriptor; the holder then holds -1.
  virtual int Release() = 0;
  virtual int GetNativeDescriptor() const = 0;
};

class SocketDescriptorDefault final : public SocketDescriptor {
 public:
  explicit SocketDescriptorDefault(int descriptor) : descriptor_(descriptor) {}
  // Closes the descriptor it still holds.
  ~SocketDescriptorDefault() override;

  bool IsValid() const override { return descriptor_ != -1; }
  int GetDescriptor() const override { return descriptor_; }
  int Release() override;
  int GetNativeDescriptor() const override { return descriptor_; }

 private:
  int descriptor_;
};

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket();

  // Closes the descriptor (checked close) and sets it to -1; nothing at -1.
  virtual void Close();
  virtual void Reserved3() = 0;

  int GetDescriptor() const { return descriptor_; }

 protected:
  int descriptor_ = -1;
};

class StreamSocket {
 public:
  virtual ~StreamSocket() = default;

  // Both false without a descriptor or when setsockopt fails.
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool SetKeepAlive() = 0;
  // One send of the three buffers in order; true only when all of their
  // bytes went out (a partial send is a failure and is not continued).
  virtual bool Send(const void* data1, size_t length1, const void* data2, size_t length2,
                    const void* data3, size_t length3) = 0;
  // One receive into the two buffers in order, filling them completely
  // unless `partial` allows less; the byte count, 0 on error, at the end of
  // the stream or without a descriptor.
  virtual size_t Receive(void* buffer1, size_t length1, void* buffer2, size_t length2,
                         bool partial) = 0;
  virtual uint32_t Reserved8() = 0;
  // Ends the sending direction.
  virtual void Shutdown() = 0;
  // Appends one 0 byte to `bytes` and moves the connection into a new
  // holder that replaces `holder`'s; the socket is left without it.
  virtual void Detach(std::vector<uint8_t>& bytes, std::unique_ptr<SocketDescriptor>& holder) = 0;
  virtual Socket* AsSocket() = 0;
  virtual uint32_t Reserved11() = 0;
};

class TCPSocket final : public Socket, public StreamSocket {
 public:
  // Resolves `host` (any family, the SMB look-up allowed) and connects to
  // the first address that takes the connection. `timeout_ms` 0 waits as
  // long as connect does; otherwise a connection counts only when it is
  // established within the time. Never fails: a socket that could not
  // connect holds the descriptor -1 (see AsSocket).
  TCPSocket(const char* host, uint16_t port, uint32_t timeout_ms);
  // Shutdown, then close.
  ~TCPSocket() override;

  void Close() override;
  void Reserved3() override {}

  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Send(const void* data1, size_t length1, const void* data2, size_t length2,
            const void* data3, size_t length3) override;
  size_t Receive(void* buffer1, size_t length1, void* buffer2, size_t length2,
                 bool partial) override;
  uint32_t Reserved8() override { return 0; }
  void Shutdown() override;
  void Detach(std::vector<uint8_t>& bytes, std::unique_ptr<SocketDescriptor>& holder) override;
  Socket* AsSocket() override { return this; }
  uint32_t Reserved11() override { return 0; }
};

}  // namespace Network
