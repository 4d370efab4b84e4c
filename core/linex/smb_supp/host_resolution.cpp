// Finding a host record by name and learning its address through the tool.
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_name_resolution.h"
#include "core/linex/smb_supp/smb_text.h"
#include "core/linex/smb_supp/smb_tool.h"
#include "core/linex/smb_supp/smb_trace.h"

namespace LinuxEx {
namespace {

constexpr Common::ErrorModule kModule{0x1E93C6B1, 0x7A2F5D08,
                                      "core/linex/smb_supp/host_resolution"};

// A failed look-up is asked again once it is this old.
constexpr int64_t kFailedLookupLifetime = 61;

// The handler keeps references, so the browser and the reply must outlive each run it is given to.
ToolLineHandler ReplyHandler(SambaBrowserImpl& browser, HostReply& reply) {
  return [&browser, &reply](const std::string& line) { AddHostIP(browser, line, &reply); };
}

}  // namespace

// Expects the caller to hold the tables, since it may erase an entry. Null means an unknown name
// or a recorded failure: one stored at time 1000 stays through 1060 and is erased at 1061.
SambaBrowserImpl::HostInfo* SambaBrowserImpl::LookupHostCache(const std::u16string& key) {
  auto it = host_cache_.find(key);
  if (it == host_cache_.end()) return nullptr;
  if (it->second.host != nullptr) return it->second.host;
  if (Now() - it->second.time >= kFailedLookupLifetime) host_cache_.erase(it);
  return nullptr;
}

// The record has no workgroup, which is how ResolveHost recognises it later. placeholders_ owns it
// on the heap, so the returned pointer stays good when the vector grows.
SambaBrowserImpl::HostInfo* SambaBrowserImpl::MakePlaceholder(const std::u16string& key) {
  TablesHold tables(*this);
  placeholders_.push_back(std::make_unique<HostInfo>(key));
  return placeholders_.back().get();
}

// With `second`, `first` is the server to ask and `second` the host name; without it, `first` is
// the host name itself. A failed run and a run that named no host both give null.
SambaBrowserImpl::HostInfo* SambaBrowserImpl::ResolveWithTool(const std::string& first,
                                                              const std::string* second) {
  HostReply reply;
  std::vector<std::string> arguments{"resolve", first};
  if (second != nullptr) arguments.push_back(*second);
  if (RunTool(arguments, ReplyHandler(*this, reply)) != kToolSuccess || reply.host == nullptr)
    return nullptr;
  const std::u16string key = MakeNameKey(FromUtf8(second != nullptr ? *second : first));
  if (key == reply.host->name) return reply.host;
  // The tool answered with another name (an alias): prefer the record the
  // asked name already has in that workgroup.
  TablesHold tables(*this);
  // If ALIAS was asked for and the tool answered FS1, a record ALIAS in FS1's workgroup is
  // returned when there is one, otherwise FS1.
  std::map<std::u16string, HostInfo*>& hosts = reply.host->workgroup->hosts;
  auto it = hosts.find(key);
  return it != hosts.end() ? it->second : reply.host;
}

// Looks in the given workgroup, then in the cache, and only then runs the tool. A record can come
// back together with an error, as a placeholder does when access is denied, so callers must check
// both.
BaseHolder* SambaBrowserImpl::ResolveHost(const std::u16string& name, Common::Error& error,
                                          BaseHolder* workgroup_holder,
                                          const SmbCredentials* credentials) {
  error = Common::Error();
  auto* workgroup = dynamic_cast<WorkgroupInfo*>(workgroup_holder);
  const std::u16string key = MakeNameKey(name);
  const std::string name8 = ToUtf8(key);
  if (name8.empty()) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
    return nullptr;
  }

  HostInfo* cached = nullptr;
  bool placeholder = false;
  {
    TablesHold tables(*this);
    if (workgroup != nullptr) {
      auto it = workgroup->hosts.find(key);
      if (it != workgroup->hosts.end()) return it->second;
    }
    cached = LookupHostCache(key);
    placeholder = cached != nullptr && cached->workgroup == nullptr;
  }
  if (cached != nullptr) {
    if (!placeholder) return cached;
    // The record's lock is dropped before ResolveHostIP, which takes the tables first and this
    // lock second; keeping it would reverse that order.
    bool has_user;
    {
      Common::ScopedLock<Common::Mutex> lock(cached->lock);
      has_user = !cached->user.empty();
    }
    if (credentials == nullptr && !has_user)
      error = MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied);
    else
      ResolveHostIP(cached, error, credentials);
    return cached;
  }

  HostInfo* host = nullptr;
  std::vector<std::string> servers;
  GetResolveServers(servers);
  // The first server that yields a record ends the search. The tool is then asked without a
  // server, and last for the host's status, the one step here whose failure is reported in
  // `error`.
  for (const std::string& server : servers) {
    host = ResolveWithTool(server, &name8);
    if (host != nullptr) break;
  }
  if (host == nullptr) host = ResolveWithTool(name8, nullptr);
  if (host == nullptr) {
    HostReply reply{nullptr, name};
    const int status = RunTool({"status", name8}, ReplyHandler(*this, reply));
    host = reply.host;
    if (status != kToolSuccess) {
      error = GetCsambaError(status, key);
      // The host is there but wants credentials: a record without address
      // or workgroup stands for it until they are given.
      if (status == kToolAccessDenied) host = MakePlaceholder(key);
    }
  }
  TablesHold tables(*this);
  // A null host is stored too, with the time of the failure that LookupHostCache measures from.
  host_cache_[key] = CacheEntry{host, Now()};
  return host;
}

// Tries to fill in the address of this very record; the return value says whether it has one at
// the end, whatever `error` holds.
bool SambaBrowserImpl::ResolveHostIP(HostInfo* host, Common::Error& error,
                                     const SmbCredentials* credentials) {
  error = Common::Error();
  // Held through the tool runs below. ResolveWithTool takes a TablesHold again on the same thread,
  // so the hold must be able to nest.
  TablesHold tables(*this);
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  if (host->workgroup == nullptr && credentials == nullptr && host->user.empty()) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied);
    return false;
  }
  if (!host->address.empty()) return true;
  if (host->name.empty()) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
    return false;
  }

  // Each run helps only by writing the address into this very record.
  const std::string name8 = ToUtf8(host->name);
  std::vector<std::string> servers;
  GetResolveServers(servers);
  for (const std::string& server : servers) {
    if (!host->address.empty()) break;
    ResolveWithTool(server, &name8);
  }
  if (host->address.empty()) ResolveWithTool(name8, nullptr);
  // The master that listed this host serves as one more server to ask. Its address is copied out
  // so that its lock is not held during the run.
  if (host->address.empty() && host->listing_master != nullptr) {
    std::string master_address;
    {
      Common::ScopedLock<Common::Mutex> master_lock(host->listing_master->lock);
      master_address = host->listing_master->address;
    }
    ResolveWithTool(master_address, &name8);
  }
  if (!host->address.empty()) return true;

  HostReply reply;
  const ToolLineHandler add = ReplyHandler(*this, reply);
  if (RunTool({"status", name8}, add) == kToolAccessDenied) {
    // Credentials passed in go onto the record first, and the record's own are then preferred; the
    // passed ones are used directly only while the record has no user.
    if (credentials != nullptr && !credentials->user.empty())
      host->UpdateCredentials(*credentials);
    SmbCredentials use;
    if (!host->user.empty())
      use = host->Credentials();
    else if (credentials != nullptr)
      use = *credentials;
    // An empty password counts as missing credentials: access is denied without a second run.
    if (use.user.empty() || use.password.empty()) {
      host->DropCredentials();
      error = GetCsambaError(kToolAccessDenied, host->name);
    } else {
      const int status = RunTool({"status", name8, ToUtf8(use.user), ToUtf8(use.password)}, add);
      // Only a refusal drops the stored credentials; after another failure they stay for the next
      // call.
      if (status == kToolAccessDenied) {
        host->DropCredentials();
        error = GetCsambaError(kToolAccessDenied, host->name);
      } else if (status != kToolSuccess) {
        error = GetCsambaError(status, host->name);
      }
    }
  }

  if (HostInfo* reported = reply.host) {
    SmbTrace("ResolveHostIP", "To cache - %p - <%s> req <%s>\n\n", static_cast<void*>(reported),
             ToUtf8(reported->name).c_str(), name8.c_str());
    // From now on the asked name leads to the reported record, even if it led to a placeholder
    // before.
    host_cache_[host->name] = CacheEntry{reported, Now()};
    if (reported != host) {
      Common::ScopedLock<Common::Mutex> reported_lock(reported->lock);
      if (!host->user.empty()) reported->UpdateCredentials(host->Credentials());
      if (host->address.empty()) {
        host->address = reported->address;
        host->workgroup = reported->workgroup;
      }
    }
  }
  return !host->address.empty();
}

}  // namespace LinuxEx
