/*
 * Finds the servers the SMB tool should query and answers address look-ups from the socket layer
 * through the share browser. GetResolveServers builds on the helpers before it: the DNS domain
 * comes from the resolver file or the host name, its address is preferred, and the file's name
 * servers are the fallback. The system look-up used on that path switches off the socket layer's
 * fallback, since that could lead back into the browser.
 */
#include "core/linex/smb_supp/smb_name_resolution.h"

#include <unistd.h>

#include <cstdio>

#include "core/common/safe_assert.h"
#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/smb_text.h"
#include "core/network/smb_name_lookup.h"
#include "core/network/socket_address.h"
#include "core/safe_close/safe_close.h"

namespace LinuxEx {
namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
constexpr size_t kLineBuffer = 1024;

bool LookUpViaProcessBrowser(const char* host, std::string& address) {
  Common::Error ignored;
  return ResolveHostAddress(GetSambaBrowser(), host, address, ignored);
}

}  // namespace

void GetSystemHostName(std::string& name) {
  char buffer[256];
  // gethostname need not terminate a name it cuts off; it may write bytes 0 to 254, and the zero
  // in the last byte ends the text in that case.
  buffer[255] = '\0';
  if (::gethostname(buffer, 255) == 0) name = buffer;
}

void ReadResolvConf(std::vector<std::string>& name_servers, std::vector<std::string>& domains) {
  name_servers.clear();
  domains.clear();
  std::string domain;
  if (FILE* file = std::fopen(kResolvConf, "r")) {
    char line[kLineBuffer];
    char field[kLineBuffer];
    // A line longer than the buffer comes in pieces, each taken as a line;
    // the formats match only at the very start of a piece.
    while (std::fgets(line, sizeof line, file) != nullptr) {
      // The width of 1023 leaves room for the terminating zero in the 1024-byte field.
      if (std::sscanf(line, "nameserver %1023s", field) == 1)
        name_servers.push_back(field);
      else if (std::sscanf(line, "domain %1023s", field) == 1)
        domain = field;
    }
    SafeFclose(file);
  }
  if (domain.empty()) {
    std::string host;
    GetSystemHostName(host);
    // A host named build.lab.test gives lab.test; a bare build gives no domain. This also applies
    // when the file cannot be opened.
    size_t dot = host.find('.');
    if (dot != std::string::npos) domain = host.substr(dot + 1);
  }
  if (!domain.empty()) domains.push_back(domain);
  SAFE_ASSERT(domains.size() <= 1);
}

void ReadDnsServers(std::vector<std::string>& servers) {
  std::vector<std::string> domains;
  ReadResolvConf(servers, domains);
}

void ReadDnsDomains(std::vector<std::string>& domains) {
  std::vector<std::string> servers;
  ReadResolvConf(servers, domains);
}

bool ResolveToNumericAddress(const std::string& name, std::string& address) {
  std::vector<Network::SocketAddressRecord> found;
  Network::ResolveAddresses(found, name.c_str(), 0, 0, 0, 0, /*no_fallback=*/true);
  if (found.empty()) return false;
  char text[128];
  if (!Network::GetAddressHostName(found.front(), text, sizeof text, /*resolve_names=*/false))
    return false;
  address = text;
  return true;
}

void GetDnsDomainAddresses(std::vector<std::string>& addresses) {
  addresses.clear();
  std::vector<std::string> domains;
  ReadDnsDomains(domains);
  for (const std::string& domain : domains) {
    std::string address;
    if (!domain.empty() && ResolveToNumericAddress(domain, address)) addresses.push_back(address);
  }
}

void GetResolveServers(std::vector<std::string>& servers) {
  servers.clear();
  GetDnsDomainAddresses(servers);
  if (servers.empty()) ReadDnsServers(servers);
}

bool ResolveHostAddress(SambaBrowser& browser, const std::string& host, std::string& address,
                        Common::Error& error) {
  auto* found = dynamic_cast<SambaBrowserImpl::HostInfo*>(
      browser.ResolveHost(FromUtf8(host), error, nullptr, nullptr));
  if (found == nullptr) return false;
  // The record is shared with other threads, and CheckStaleMount may clear the address under this
  // lock, so it is copied out while the lock is held.
  Common::ScopedLock<Common::Mutex> lock(found->lock);
  address = found->address;
  return true;
}

void InstallSmbNameLookup() { Network::SetSmbNameLookup(&LookUpViaProcessBrowser); }

}  // namespace LinuxEx
