// Names for the share browser: the local host name, the name servers and
// DNS domain of /etc/resolv.conf, the servers the SMB tool is asked to
// query, and the SMB look-up behind the socket layer's fallback.
#pragma once

#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/linex/smb_supp/smb_browser.h"

namespace LinuxEx {

// The machine's host name (at most 255 bytes); unchanged when it cannot be read.
void GetSystemHostName(std::string& name);
// The "nameserver" entries in file order and the DNS domain: the last
// "domain" line, else what follows the first dot of the host name. Only
// lines that begin with the keyword count.
void ReadResolvConf(std::vector<std::string>& name_servers, std::vector<std::string>& domains);
void ReadDnsServers(std::vector<std::string>& servers);
// At most one entry.
void ReadDnsDomains(std::vector<std::string>& domains);
// The first address of `name` in numeric form, asked of the system resolver
// only (never of the SMB look-up).
bool ResolveToNumericAddress(const std::string& name, std::string& address);
// The address of each DNS domain that resolves.
void GetDnsDomainAddresses(std::vector<std::string>& addresses);
// The servers handed to the tool's "resolve", "masters" and "master"
// commands: the domain's address when it resolves, else the name servers.
// Read afresh at every call.
void GetResolveServers(std::vector<std::string>& servers);

// Asks `browser` for `host`. True when it knows a host of that name, with
// its address text (empty when the address is not known yet).
bool ResolveHostAddress(SambaBrowser& browser, const std::string& host, std::string& address,
                        Common::Error& error);

// Makes the process browser answer the socket layer's SMB look-up. Called
// once at start-up by the programs that want the fallback.
void InstallSmbNameLookup();

}  // namespace LinuxEx
