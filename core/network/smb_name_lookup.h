// Host-name look-up through SMB browsing, for hosts that the system resolver
// does not know. The share-browsing subsystem installs the look-up; until it
// does, every look-up finds nothing.
#pragma once

#include <string>

namespace Network {

// Resolves `host` to an address text (a dotted IPv4 address); false when the
// browser found nothing. The browser's own errors are dropped.
using SmbNameLookup = bool (*)(const char* host, std::string& address);

// Installs `lookup` (null removes it) and answers the one it replaces.
SmbNameLookup SetSmbNameLookup(SmbNameLookup lookup);

}  // namespace Network

// Asks the installed SMB look-up for `host`; false without one.
bool ResolveNameViaSmb(const char* host, std::string& address);
