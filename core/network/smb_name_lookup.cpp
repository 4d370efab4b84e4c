/*
 * Keeps the installed look-up in one process-wide atomic pointer and resolves host names through
 * it.
 */
#include "core/network/smb_name_lookup.h"

#include <atomic>

namespace {

std::atomic<Network::SmbNameLookup> g_lookup{nullptr};

}  // namespace

namespace Network {

SmbNameLookup SetSmbNameLookup(SmbNameLookup lookup) { return g_lookup.exchange(lookup); }

}  // namespace Network

bool ResolveNameViaSmb(const char* host, std::string& address) {
  // Loaded once, so the pointer tested for null is also the one called, even if another thread
  // swaps it meanwhile.
  Network::SmbNameLookup lookup = g_lookup.load();
  if (!lookup || !host) return false;
  std::string found;
  if (!lookup(host, found)) return false;
  address = found;
  return true;
}
