/*
 * Keeps records of SMB workgroups, hosts and shares and fills them from lines printed by a tool,
 * with UpdateHost adding workgroups and hosts. Callers hold BaseHolder pointers, which the
 * operations cast back to the record type they need; a wrong type ends in an error, null, false or
 * an empty result. Listing workgroups first waits for a network browse on a worker thread, while
 * listing a workgroup's hosts asks its master browsers. The tables lock guards the workgroup and
 * host maps, and each host's lock guards its fields and shares. Pointers and iterators refer to
 * records in place, so they must not outlive the browser.
 */
#include "core/linex/smb_supp/samba_browser_impl.h"

#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "core/include/file/file.h"
#include "core/linex/linux_misc.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_text.h"
#include "core/linex/smb_supp/smb_name_resolution.h"
#include "core/linex/smb_supp/smb_tool.h"
#include "enterprise/common/strings/case_mapping.h"

namespace LinuxEx {
namespace {

constexpr Common::ErrorModule kModule{0x3A7C21E9, 0x5F0D8B44,
                                      "core/linex/smb_supp/samba_browser_impl"};

// The browser whose browse the current thread is running, so that a
// callback on that thread which calls back in does not wait for itself.
thread_local const SambaBrowserImpl* t_browse_worker_of = nullptr;

// The domain part of a user name: the text before the last backslash,
// upper-cased; empty without a backslash.
std::u16string GetUserDomain(const std::u16string& user) {
  size_t slash = user.rfind(u'\\');
  if (slash == std::u16string::npos) return {};
  return MakeNameKey(user.substr(0, slash));
}

// The user from its last backslash on (the whole name without one).
std::u16string UserAfterDomain(const std::u16string& user) {
  size_t slash = user.rfind(u'\\');
  return slash == std::u16string::npos ? user : user.substr(slash);
}

// Whether going from `old_pair` to `new_pair` changes who the host sees:
// only a change of letter case inside the domain part does not.
bool CredentialsChangeMatters(const SmbCredentials& old_pair, const SmbCredentials& new_pair) {
  // With the same password, going from corp\ann to CORP\ann returns false: the sizes match, both
  // domains become CORP and both tails are \ann. Going to CORP\Ann returns true, because the tail
  // is compared with its letter case.
  if (old_pair.password != new_pair.password) return true;
  if (old_pair.user == new_pair.user) return false;
  if (old_pair.user.size() != new_pair.user.size()) return true;
  if (GetUserDomain(old_pair.user) != GetUserDomain(new_pair.user)) return true;
  return UserAfterDomain(old_pair.user) != UserAfterDomain(new_pair.user);
}

// Walks one map of the tables from a position to its end, taking the map's
// lock for each call only; `Filter` says which entries count.
template <class Map, class Filter>
class FilteredMapIterator final : public BaseBrowser::Iterator {
 public:
  using Position = typename Map::iterator;

  // The end is taken once, which is enough because a std::map's end iterator stays valid when
  // entries are added; an entry inserted later beyond the position is still reached. The creators
  // below already hold this same lock while constructing, so Common::Mutex must let its owner lock
  // it again.
  FilteredMapIterator(Position position, Position end, Common::Mutex* lock)
      : position_(position), end_(end), lock_(lock) {
    Hold hold(lock_);
    Skip();
  }

  // Null marks the end. The lock is gone when the pointer reaches the caller, so it protects the
  // step through the map and not later use of the record.
  BaseHolder* Current() override {
    Hold hold(lock_);
    return position_ == end_ ? nullptr : HolderOf(position_->second);
  }

  void Next() override {
    Hold hold(lock_);
    if (position_ == end_) return;
    ++position_;
    Skip();
  }

 private:
  // A null lock is accepted and means that the walk is not locked.
  class Hold {
   public:
    explicit Hold(Common::Mutex* lock) : lock_(lock) {
      if (lock_) lock_->Lock();
    }
    ~Hold() {
      if (lock_) lock_->Unlock();
    }

   private:
    Common::Mutex* lock_;
  };

  // The two overloads let one iterator serve both kinds of map: workgroups and hosts are stored as
  // pointers, shares as values inside the map.
  static BaseHolder* HolderOf(BaseHolder* holder) { return holder; }
  static BaseHolder* HolderOf(BaseHolder& holder) { return &holder; }

  // Expects the lock to be held. It runs at construction and after each step, so the position
  // rests on an entry that passes the filter or on the end.
  void Skip() {
    while (position_ != end_ && !Filter::Passes(*HolderOf(position_->second))) ++position_;
  }

  Position position_;
  Position end_;
  Common::Mutex* lock_;
};

struct NoFilter {
  static bool Passes(const BaseHolder&) { return true; }
};

template <class Map>
using MapIterator = FilteredMapIterator<Map, NoFilter>;

}  // namespace

// The cast is unchecked, so this filter may be used on share maps alone.
bool SambaBrowserImpl::CheckedSharesFilter::Passes(const BaseHolder& holder) {
  return static_cast<const ShareInfo&>(holder).listed;
}

BaseHolder::~BaseHolder() = default;

std::u16string MakeNameKey(const std::u16string& name) {
  std::u16string key = name;
  Common::ToUpperCase(key);
  return key;
}

// ---- tables lock ----

void SambaBrowserImpl::LockTables() {
  // The depth is changed only while the lock is held, so it needs no protection of its own. It
  // counts nested LockTables calls; a plain ScopedLock on tables_lock_ does not count.
  tables_lock_.Lock();
  ++tables_depth_;
}

// Notifications are collected at the outermost release and sent after the unlock. If
// EnumerateHosts holds the tables (depth 1) and UpdateHost adds a workgroup (depth 2, one
// pending), the inner release sends nothing, and the outer one brings the depth to 0 and makes one
// callback.
void SambaBrowserImpl::UnlockTables() {
  int notify = 0;
  if (--tables_depth_ == 0) {
    notify = pending_notifications_;
    pending_notifications_ = 0;
  }
  tables_lock_.Unlock();
  while (notify-- > 0) NotifyWorkgroupsChanged();
}

// The pair is copied under its lock and called without it, so the callback may itself set a new
// callback. A call already under way can still use the old pair after a replacement, so the old
// context must last until that call ends.
void SambaBrowserImpl::NotifyWorkgroupsChanged() {
  WorkgroupsChangedCallback callback;
  void* context;
  {
    Common::ScopedLock<Common::Mutex> lock(notification_lock_);
    callback = workgroups_changed_;
    context = workgroups_changed_context_;
  }
  if (callback != nullptr) callback(context);
}

// ---- life ----

SambaBrowserImpl::SambaBrowserImpl(Clock clock) : clock_(std::move(clock)) {}

// The worker is joined first, because it uses this object until its last step. The tables lock is
// not held during the join, since the worker's line handlers need it. Placeholders are released
// apart from the others because no workgroup's host map owns them.
SambaBrowserImpl::~SambaBrowserImpl() {
  {
    Common::ScopedLock<Common::Mutex> lock(thread_lock_);
    if (worker_running_) {
      ::pthread_join(worker_, nullptr);
      worker_running_ = false;
    }
  }
  Common::ScopedLock<Common::Mutex> lock(tables_lock_);
  for (auto& [key, workgroup] : workgroups_) {
    for (auto& [host_key, host] : workgroup->hosts) {
      ReleaseHost(host);
      delete host;
    }
    delete workgroup;
  }
  workgroups_.clear();
  for (std::unique_ptr<HostInfo>& host : placeholders_) ReleaseHost(host.get());
  placeholders_.clear();
}

// The two calls cover different shares: the first handles mounted ones, the second those that
// merely have a directory left. A share that would not unmount stays marked as mounted, so the
// second call leaves its directory alone.
void SambaBrowserImpl::ReleaseHost(HostInfo* host) {
  UnmountHostShares(host);
  RemoveIdleMountPoints(host);
}

int64_t SambaBrowserImpl::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
}

// ---- the network browse ----

void* SambaBrowserImpl::BrowseMastersThread(void* self) {
  auto* browser = static_cast<SambaBrowserImpl*>(self);
  t_browse_worker_of = browser;
  browser->BrowseMasters();
  t_browse_worker_of = nullptr;
  // Setting the event comes last, since it lets the threads waiting in StartBrowse read the
  // tables. The browse results must be in place by then.
  browser->browse_done_.Set();
  return nullptr;
}

// What RunTool returns is not looked at, so the browse counts as done even when the tool reports
// no hosts.
void SambaBrowserImpl::BrowseMasters() {
  const ToolLineHandler add = [this](const std::string& line) { AddHostIP(*this, line, nullptr); };
  RunTool({"masters"}, add);
  std::vector<std::string> servers;
  GetResolveServers(servers);
  for (const std::string& server : servers) RunTool({"masters", server}, add);
}

// Returns once the browse is done. The first caller keeps the thread lock while it waits, so
// others queue on that lock, then join the finished worker and find the event set. This relies on
// the event staying set after a wait.
Common::Error SambaBrowserImpl::StartBrowse() {
  // On the worker itself the call succeeds at once, so a callback made during the browse sees the
  // tables as filled so far.
  if (t_browse_worker_of == this) return {};
  // A quick way out without the lock once the browse is done; the test is repeated under the lock
  // because another caller may have finished the browse in between.
  if (browse_done_.Wait(0)) return {};
  Common::ScopedLock<Common::Mutex> lock(thread_lock_);
  if (worker_running_) {
    ::pthread_join(worker_, nullptr);
    worker_running_ = false;
  }
  if (browse_done_.Wait(0)) return {};
  // The worker takes no signals: they stay with the threads that expect them.
  sigset_t all, previous;
  // A new thread inherits the signal mask of its creator, so the signals are blocked just around
  // the creation. The caller's mask is put back before the result is tested, so a failure restores
  // it too.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int failed = ::pthread_create(&worker_, nullptr, &BrowseMastersThread, this);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // pthread_create returns its error number instead of setting errno, so that value is passed on
  // as the cause. The event stays unset and worker_running_ stays false, which lets the next call
  // try again.
  if (failed != 0)
    return FileErrorWithPosixCause(SMB_SITE(kModule), kFileOpenError, failed);
  worker_running_ = true;
  browse_done_.Wait();
  return {};
}

// ---- host lists ----

void SambaBrowserImpl::RunHostsOfMasters(const std::vector<HostInfo*>& masters) {
  // The address and name are copied so that the host's lock is free while the tool runs and its
  // lines update host records.
  for (HostInfo* master : masters) {
    std::string address, name;
    {
      Common::ScopedLock<Common::Mutex> lock(master->lock);
      address = master->address;
      name = ToUtf8(master->ToolName());
    }
    RunTool({"hosts", address, name},
            [this, master](const std::string& line) { AddHost(*this, line, master); });
    Common::ScopedLock<Common::Mutex> lock(master->lock);
    // Set whatever the run gave, so a master is asked once and later listings use the records
    // already made.
    master->master_state = 2;
  }
}

// Masters already known are used first: with one at state 2 and one at state 1, just the second is
// asked; with none unread, the tool is not run. Without a known master, the tool looks for one,
// first on its own and then through each resolve server. Finding none is still a success with
// whatever hosts are recorded, and the next call searches again.
Common::Error SambaBrowserImpl::EnumerateHosts(WorkgroupInfo* workgroup) {
  if (workgroup == nullptr) return MakeFileCodeError(SMB_SITE(kModule), kFileOpenError);
  // The tables stay locked while the tool lists the hosts.
  TablesHold tables(*this);
  // Collects the unread masters before any tool run, so no host lock is held and the map is not
  // being walked while new hosts are inserted.
  auto masters_of = [workgroup](std::vector<HostInfo*>& unread) {
    bool read = false;
    for (auto& [key, host] : workgroup->hosts) {
      Common::ScopedLock<Common::Mutex> lock(host->lock);
      if (host->master_state == 1) unread.push_back(host);
      if (host->master_state == 2) read = true;
    }
    return read;
  };
  std::vector<HostInfo*> unread;
  bool read = masters_of(unread);
  if (!unread.empty() || read) {
    RunHostsOfMasters(unread);
    return {};
  }
  const std::string name = ToUtf8(workgroup->name);
  const ToolLineHandler add = [this](const std::string& line) { AddHostIP(*this, line, nullptr); };
  RunTool({"master", name}, add);
  std::vector<std::string> servers;
  GetResolveServers(servers);
  for (const std::string& server : servers) RunTool({"master", server, name}, add);
  if (!workgroup->hosts.empty()) {
    unread.clear();
    masters_of(unread);
    RunHostsOfMasters(unread);
  }
  return {};
}

// ---- the tool's records ----

SambaBrowserImpl::HostInfo* SambaBrowserImpl::UpdateHost(const std::string& workgroup_name,
                                                         const std::string& host_name,
                                                         const std::u16string& requested,
                                                         HostInfo* listing_master,
                                                         const std::string* address,
                                                         const bool* master) {
  TablesHold tables(*this);
  const std::u16string workgroup_text = FromUtf8(workgroup_name);
  // The null value reserves the slot in a single search; it is replaced by a record before the
  // lock is released, so other users of the tables do not meet a null.
  auto [group_it, group_new] = workgroups_.try_emplace(MakeNameKey(workgroup_text), nullptr);
  if (group_new) {
    group_it->second = new WorkgroupInfo(workgroup_text);
    ++pending_notifications_;
  }
  WorkgroupInfo* workgroup = group_it->second;

  // Hosts are keyed within their workgroup. If the same name is reported in a second workgroup, a
  // second record is made there and the host cache points to the newer report.
  const std::u16string key = MakeNameKey(requested.empty() ? FromUtf8(host_name) : requested);
  auto [host_it, host_new] = workgroup->hosts.try_emplace(key, nullptr);
  // The record takes the upper-case key as its name, so host->name can be used directly for a
  // search in the host map.
  if (host_new) host_it->second = new HostInfo(key);
  HostInfo* host = host_it->second;
  {
    Common::ScopedLock<Common::Mutex> lock(host->lock);
    host->workgroup = workgroup;
    if (address != nullptr)
      host->address = *address;
    else
      host->listing_master = listing_master;
    // Moves from 0 to 1 only: a repeated report does not turn a master that was read (2) back into
    // an unread one, and a false value clears nothing.
    if (master != nullptr && *master && host->master_state == 0) host->master_state = 1;
  }
  host_cache_[key] = CacheEntry{host, Now()};
  return host;
}

// ---- slots ----

BaseBrowser::Iterator* SambaBrowserImpl::CreateHostIterator(BaseHolder* holder,
                                                            Common::Error& error) {
  // The cast gives null for a null holder as well as for another record type, so both are reported
  // as not found.
  auto* workgroup = dynamic_cast<WorkgroupInfo*>(holder);
  if (workgroup == nullptr) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
    return nullptr;
  }
  error = EnumerateHosts(workgroup);
  if (error) return nullptr;
  // EnumerateHosts has let its hold go by now, so the lock is taken afresh to read the map's ends.
  Common::ScopedLock<Common::Mutex> lock(tables_lock_);
  return new MapIterator<std::map<std::u16string, HostInfo*>>(
      workgroup->hosts.begin(), workgroup->hosts.end(), &tables_lock_);
}

BaseBrowser::Iterator* SambaBrowserImpl::CreateShareIterator(BaseHolder* holder,
                                                             Common::Error& error) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
    return nullptr;
  }
  error = EnumerateShares(host);
  if (error) return nullptr;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  return new FilteredMapIterator<std::map<std::u16string, ShareInfo>, CheckedSharesFilter>(
      host->shares.begin(), host->shares.end(), &host->lock);
}

// The walk starts at the given record and goes on to the end of its table in key order. A null
// holder, or a record that its table does not contain, falls through the branches to the not-found
// error at the end.
BaseBrowser::Iterator* SambaBrowserImpl::CreateIteratorByHolder(BaseHolder* holder,
                                                                Common::Error& error) {
  error = Common::Error();
  if (auto* workgroup = dynamic_cast<WorkgroupInfo*>(holder)) {
    Common::ScopedLock<Common::Mutex> lock(tables_lock_);
    // A workgroup keeps its name as first reported, so the search key must be made from it, unlike
    // for a host.
    auto it = workgroups_.find(MakeNameKey(workgroup->name));
    if (it != workgroups_.end())
      return new MapIterator<std::map<std::u16string, WorkgroupInfo*>>(it, workgroups_.end(),
                                                                       &tables_lock_);
  } else if (auto* host = dynamic_cast<HostInfo*>(holder)) {
    // The workgroup is needed to know which host map to walk. It is read and resolved before the
    // tables lock is taken here, and if it is still unknown, the error is whatever ResolveHostIP
    // left.
    if (GetHostWorkgroup(host) == nullptr) {
      ResolveHostIP(host, error, nullptr);
      if (GetHostWorkgroup(host) == nullptr) return nullptr;
    }
    Common::ScopedLock<Common::Mutex> lock(tables_lock_);
    std::map<std::u16string, HostInfo*>& hosts = host->workgroup->hosts;
    auto it = hosts.find(host->name);
    // A placeholder that learnt its workgroup is not one of its hosts.
    if (it != hosts.end() && it->second == host)
      return new MapIterator<std::map<std::u16string, HostInfo*>>(it, hosts.end(), &tables_lock_);
  } else if (auto* share = dynamic_cast<ShareInfo*>(holder)) {
    // The owner's lock guards the share, here and in the other share operations, so a share's host
    // must be set before the share is handed out.
    HostInfo* owner = share->host;
    Common::ScopedLock<Common::Mutex> lock(owner->lock);
    auto it = owner->shares.find(MakeNameKey(share->name));
    if (it != owner->shares.end())
      return new MapIterator<std::map<std::u16string, ShareInfo>>(it, owner->shares.end(),
                                                                  &owner->lock);
  }
  error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
  return nullptr;
}

Common::Error SambaBrowserImpl::GetNameByHolder(BaseHolder* holder, std::u16string& name) {
  if (holder == nullptr) return MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
  // A listing may rename a share (letter case); workgroup and host names
  // never change.
  if (auto* share = dynamic_cast<ShareInfo*>(holder)) {
    Common::ScopedLock<Common::Mutex> lock(share->host->lock);
    name = share->name;
    return {};
  }
  name = holder->name;
  return {};
}

BaseBrowser::Iterator* SambaBrowserImpl::CreateWorkgroupIterator(Common::Error& error) {
  error = StartBrowse();
  if (error) return nullptr;
  Common::ScopedLock<Common::Mutex> lock(tables_lock_);
  return new MapIterator<std::map<std::u16string, WorkgroupInfo*>>(
      workgroups_.begin(), workgroups_.end(), &tables_lock_);
}

void SambaBrowserImpl::SetWorkgroupsChangedCallback(WorkgroupsChangedCallback callback,
                                                    void* context) {
  // Function and context change under one lock, so a notification cannot pair a new function with
  // an old context.
  Common::ScopedLock<Common::Mutex> lock(notification_lock_);
  workgroups_changed_ = callback;
  workgroups_changed_context_ = context;
}

void SambaBrowserImpl::SetPasswordCallback(PasswordCallback callback, void* context) {
  Common::ScopedLock<Common::Mutex> lock(password_lock_);
  password_callback_ = callback;
  password_context_ = context;
}

// Lets go of its own lock before the callback, which may take long or set another callback. Locks
// held by the caller are not released here; a caller with a TablesHold has to use Release first.
Common::Error SambaBrowserImpl::AskPassword(BaseHolder* holder, const std::u16string& text) {
  PasswordCallback callback;
  void* context;
  {
    Common::ScopedLock<Common::Mutex> lock(password_lock_);
    callback = password_callback_;
    context = password_context_;
  }
  if (callback == nullptr) return MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied);
  return callback(holder, text, context);
}

bool SambaBrowserImpl::GetDefaultCredentials(SmbCredentials& credentials) {
  Common::ScopedLock<Common::Mutex> lock(defaults_lock_);
  // An empty user means that no defaults are set, and the output is then left untouched.
  // SetDefaultCredentials refuses an empty user, so it cannot be used to clear them.
  if (default_credentials_.user.empty()) return false;
  credentials = default_credentials_;
  return true;
}

bool SambaBrowserImpl::SetDefaultCredentials(const SmbCredentials& credentials) {
  if (credentials.user.empty()) return false;
  Common::ScopedLock<Common::Mutex> lock(defaults_lock_);
  default_credentials_ = credentials;
  return true;
}

bool SambaBrowserImpl::GetHostCredentials(BaseHolder* holder, SmbCredentials& credentials) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) return false;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  if (host->user.empty()) return false;
  credentials = {host->user, host->password};
  return true;
}

// Stores any difference, but unmounts the shares only when the host would see another user or
// password; a case change in the domain keeps the mounts. False can also mean that a share would
// not unmount, and the new credentials are stored even then. UnmountHostShares takes the same host
// lock again, which needs a mutex its owner may re-enter.
bool SambaBrowserImpl::SetHostCredentials(BaseHolder* holder, const SmbCredentials& credentials) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) return false;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  const SmbCredentials old_pair{host->user, host->password};
  if (credentials.user.empty()) return false;
  if (credentials.user != old_pair.user || credentials.password != old_pair.password) {
    host->user = credentials.user;
    host->password = credentials.password;
    host->credentials_changed = true;
  }
  if (!CredentialsChangeMatters(old_pair, credentials)) return true;
  return UnmountHostShares(host);
}

bool SambaBrowserImpl::GetHostDescription(BaseHolder* holder, std::u16string& description) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) return false;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  description = host->description;
  return true;
}

bool SambaBrowserImpl::GetShareDescription(BaseHolder* holder, std::u16string& description) {
  auto* share = dynamic_cast<ShareInfo*>(holder);
  if (share == nullptr) return false;
  Common::ScopedLock<Common::Mutex> lock(share->host->lock);
  description = share->description;
  return true;
}

BaseHolder* SambaBrowserImpl::GetShare(BaseHolder* holder, const std::u16string& name) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) return nullptr;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  auto it = host->shares.find(MakeNameKey(name));
  // Points into the map itself; std::map keeps the address valid when other shares are added. The
  // tool is not run, so a share without a record gives null.
  return it == host->shares.end() ? nullptr : &it->second;
}

std::string SambaBrowserImpl::GetShareMountPath(BaseHolder* holder) {
  auto* share = dynamic_cast<ShareInfo*>(holder);
  if (share == nullptr) return {};
  Common::ScopedLock<Common::Mutex> lock(share->host->lock);
  // A path alone does not prove a mount: a share can have a mount point while it is not mounted,
  // as RemoveIdleMountPoints expects.
  return share->mount_point;
}

BaseHolder* SambaBrowserImpl::GetWorkgroup(const std::u16string& name) {
  // An Error tests true on failure, so null here can mean a failed start as well as an unknown
  // name.
  if (StartBrowse()) return nullptr;
  Common::ScopedLock<Common::Mutex> lock(tables_lock_);
  auto it = workgroups_.find(MakeNameKey(name));
  return it == workgroups_.end() ? nullptr : it->second;
}

BaseHolder* SambaBrowserImpl::GetHostWorkgroup(BaseHolder* holder) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr) return nullptr;
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  return host->workgroup;
}

// ---- mounts at a credentials change and at teardown ----

bool SambaBrowserImpl::UnmountHostShares(HostInfo* host) {
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  // One failure does not stop the loop: with three mounted shares and the second refusing, the
  // first and third are unmounted and the result is false. The refusing share keeps its path and
  // mounted flag, so a later call can try it again. A host without mounts gives true.
  bool all = true;
  for (auto& [key, share] : host->shares) {
    if (!share.mounted) continue;
    if (!UnmountWithRetry(share.mount_point, kUnmountForce | kUnmountRetryBusy)) {
      all = false;
      continue;
    }
    ::rmdir(share.mount_point.c_str());
    share.mounted = false;
    share.mount_point.clear();
  }
  return all;
}

// Removes directories of shares that are not mounted. rmdir deletes empty directories only, so
// files inside one are not lost; the path is forgotten either way.
void SambaBrowserImpl::RemoveIdleMountPoints(HostInfo* host) {
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  for (auto& [key, share] : host->shares) {
    if (share.mounted || share.mount_point.empty()) continue;
    ::rmdir(share.mount_point.c_str());
    share.mount_point.clear();
  }
}

SambaBrowser& GetSambaBrowser() {
  // Made on the first call, which C++ keeps to one construction even when threads race. It is
  // destroyed at normal process exit, when its destructor tries to unmount the shares still
  // mounted.
  static SambaBrowserImpl browser;
  return browser;
}

}  // namespace LinuxEx
