// Name resolution into socket addresses, with a fallback to the SMB name
// look-up for hosts the system resolver does not know, and the host text of
// an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Network {

// Largest address kept: a local-socket address (family, 108-byte path).
inline constexpr uint32_t kMaxSocketAddress = 110;

struct SocketAddressRecord {
  uint32_t length = 0;
  unsigned char address[kMaxSocketAddress] = {};
};

// Clears `out` and fills it with the addresses of `host`. Family 1 (local
// sockets) takes the host text as the socket path. Family, type and protocol
// 0 leave the choice to the resolver; a port of 0 asks for no service. When
// the resolver fails and `no_fallback` is clear, the SMB look-up is asked.
// True when at least one address was found.
bool ResolveAddresses(std::vector<SocketAddressRecord>& out, const char* host, int family,
                      int socket_type, int protocol, uint16_t port, bool no_fallback);

// The host text of `address`: a local socket's path (an abstract address's
// name without its leading 0 byte), else the numeric address, or the host
// name when `resolve_names` is set. False when it does not fit `size`
// bytes with its terminator or cannot be found.
bool GetAddressHostName(const SocketAddressRecord& address, char* buffer, size_t size,
                        bool resolve_names);

}  // namespace Network
