/*
 * Turns host names into raw socket address records and such records back into host text.
 * ResolveAddresses builds a local-socket record directly from the path, and otherwise copies the
 * resolver's list, turning to the SMB look-up when the resolver reports an error.
 * GetAddressHostName reads the family stored in the record to choose between the local path and
 * getnameinfo. Records hold their own copy of the address, so they outlive the resolver's list.
 */
#include "core/network/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/network/smb_name_lookup.h"

namespace Network {

static_assert(sizeof(sockaddr_un) == kMaxSocketAddress, "a local-socket address must fit a record");

namespace {

// One byte is held back so that the zeroed structure keeps a terminator: a path field of 108 bytes
// takes at most 107 characters.
constexpr size_t kMaxLocalPath = sizeof(sockaddr_un::sun_path) - 1;

bool AppendSmbAddress(std::vector<SocketAddressRecord>& out, const char* host, uint16_t port) {
  std::string text;
  if (!ResolveNameViaSmb(host, text)) return false;
  in_addr_t address = inet_addr(text.c_str());
  if (address == INADDR_NONE) return false;
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(port);
  ipv4.sin_addr.s_addr = address;
  SocketAddressRecord record;
  record.length = sizeof ipv4;
  std::memcpy(record.address, &ipv4, sizeof ipv4);
  out.push_back(record);
  return true;
}

}  // namespace

bool ResolveAddresses(std::vector<SocketAddressRecord>& out, const char* host, int family,
                      int socket_type, int protocol, uint16_t port, bool no_fallback) {
  out.clear();
  if (!host || !*host) return false;

  if (family == AF_UNIX) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strncpy(local.sun_path, host, kMaxLocalPath);
    SocketAddressRecord record;
    // The length covers the whole structure rather than the path in use, so readers find the end
    // of the path by its 0 byte.
    record.length = sizeof local;
    std::memcpy(record.address, &local, sizeof local);
    out.push_back(record);
    return true;
  }

  addrinfo hints{};
  const bool use_hints = family != 0 || socket_type != 0 || protocol != 0;
  hints.ai_family = family;
  hints.ai_socktype = socket_type;
  hints.ai_protocol = protocol;
  // Ports have at most five digits, so "65535" and its terminator fit easily.
  char service[16];
  if (port != 0) std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));

  addrinfo* results = nullptr;
  if (getaddrinfo(host, port != 0 ? service : nullptr, use_hints ? &hints : nullptr, &results) == 0) {
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
      // An address longer than a record is skipped, as the copy below would overrun the array.
      if (!entry->ai_addr || entry->ai_addrlen > kMaxSocketAddress) continue;
      SocketAddressRecord record;
      record.length = entry->ai_addrlen;
      std::memcpy(record.address, entry->ai_addr, entry->ai_addrlen);
      out.push_back(record);
    }
    freeaddrinfo(results);
    // A resolver success ends the search here, even if no entry fitted; the SMB look-up is not
    // asked in that case.
    return !out.empty();
  }
  if (no_fallback) return false;
  return AppendSmbAddress(out, host, port);
}

bool GetAddressHostName(const SocketAddressRecord& address, char* buffer, size_t size,
                        bool resolve_names) {
  if (!buffer) return false;
  const auto* generic = reinterpret_cast<const sockaddr*>(address.address);
  if (address.length >= sizeof(sa_family_t) && generic->sa_family == AF_UNIX) {
    const auto* local = reinterpret_cast<const sockaddr_un*>(address.address);
    // The path may fill its field without a terminator, so the search is bounded by the record's
    // length: 110 bytes less the 2-byte family leave 108.
    const size_t path_room = address.length > offsetof(sockaddr_un, sun_path)
                                 ? address.length - offsetof(sockaddr_un, sun_path)
                                 : 0;
    const char* text = local->sun_path;
    size_t room = path_room;
    if (room > 0 && text[0] == 0) {  // abstract address: the name follows the 0 byte
      ++text;
      --room;
    }
    const size_t length = strnlen(text, room);
    // The terminator needs room as well: a path of 5 characters takes a buffer of at least 6
    // bytes.
    if (size < length + 1) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return true;
  }
  return getnameinfo(generic, address.length, buffer, static_cast<socklen_t>(size), nullptr, 0,
                     resolve_names ? 0 : NI_NUMERICHOST) == 0;
}

}  // namespace Network
