// The one SMB browser: its records, tables and locks, and the operations the
// tool's line handlers and the name look-up reach.
//
// Lock order: the tables lock comes before any host lock. An operation that
// runs the tool while it holds a host lock takes the tables lock first,
// because the line handlers take the tables lock and then host locks
// (UpdateHost). A host lock held alone is never held while waiting for
// another lock. Callbacks run with no lock of the browser held.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/event.h"
#include "core/common/mutex.h"
#include "core/linex/smb_supp/smb_browser.h"

namespace LinuxEx {

// The key of a name in every table: its upper-case form (root locale).
std::u16string MakeNameKey(const std::u16string& name);

class SambaBrowserImpl final : public SambaBrowser {
 public:
  // Seconds since the epoch.
  using Clock = std::function<int64_t()>;

  struct HostInfo;

  struct WorkgroupInfo final : BaseHolder {
    using BaseHolder::BaseHolder;
    // Owned; guarded by the tables lock.
    std::map<std::u16string, HostInfo*> hosts;
  };

  struct ShareInfo final : BaseHolder {
    using BaseHolder::BaseHolder;
    std::u16string description;
    std::string mount_point;
    HostInfo* host = nullptr;
    int32_t mount_count = 0;
    bool mounted = false;
    // False for a record made only because a caller asked for the share.
    bool listed = true;
  };

  // Fields and shares are guarded by `lock`; `workgroup` is written with
  // both the tables lock and `lock` held, so either suffices to read it.
  struct HostInfo final : BaseHolder {
    using BaseHolder::BaseHolder;
    std::u16string description;
    // The name the tool reported when it differs from the one asked for.
    std::u16string reported_name;
    // Dotted IPv4 text; empty until known.
    std::string address;
    std::u16string user;
    std::u16string password;
    bool credentials_changed = true;
    // 0 no master browser, 1 master whose host list is unread, 2 read.
    int master_state = 0;
    int64_t last_share_listing = 0;
    std::map<std::u16string, ShareInfo> shares;
    HostInfo* listing_master = nullptr;
    // Null only for a placeholder made when a host asked for credentials.
    WorkgroupInfo* workgroup = nullptr;
    Common::Mutex lock;

    // The name commands address the host by.
    const std::u16string& ToolName() const {
      return reported_name.empty() ? name : reported_name;
    }
    SmbCredentials Credentials() const { return {user, password}; }
    // Stores `pair` when it differs, marking the change.
    void UpdateCredentials(const SmbCredentials& pair) {
      if (pair.user == user && pair.password == password) return;
      user = pair.user;
      password = pair.password;
      credentials_changed = true;
    }
    // The host refused them: the next attempt takes the defaults or asks.
    void DropCredentials() {
      if (!user.empty() || !password.empty()) credentials_changed = true;
      user.clear();
      password.clear();
    }
  };

  // Passes the shares a listing reported (or that were mounted).
  struct CheckedSharesFilter {
    static bool Passes(const BaseHolder& share);
  };

  // An empty clock reads the system's.
  explicit SambaBrowserImpl(Clock clock = {});
  ~SambaBrowserImpl() override;

  Iterator* CreateHostIterator(BaseHolder* workgroup, Common::Error& error) override;
  Iterator* CreateShareIterator(BaseHolder* host, Common::Error& error) override;
  Iterator* CreateIteratorByHolder(BaseHolder* holder, Common::Error& error) override;
  BaseHolder* FindShare(BaseHolder* host, const std::u16string& share,
                        Common::Error& error) override;
  BaseHolder* ResolveHost(const std::u16string& name, Common::Error& error, BaseHolder* workgroup,
                          const SmbCredentials* credentials) override;
  Common::Error QueryShareMountPoint(BaseHolder* share, std::u16string& path) override;
  Common::Error MountShare(BaseHolder* host, const std::u16string& share,
                           std::u16string& path) override;
  Common::Error UmountShare(BaseHolder* host, const std::u16string& share) override;
  Common::Error GetNameByHolder(BaseHolder* holder, std::u16string& name) override;

  Iterator* CreateWorkgroupIterator(Common::Error& error) override;
  void SetWorkgroupsChangedCallback(WorkgroupsChangedCallback callback, void* context) override;
  void SetPasswordCallback(PasswordCallback callback, void* context) override;
  bool GetDefaultCredentials(SmbCredentials& credentials) override;
  bool SetDefaultCredentials(const SmbCredentials& credentials) override;
  bool GetHostCredentials(BaseHolder* host, SmbCredentials& credentials) override;
  bool SetHostCredentials(BaseHolder* host, const SmbCredentials& credentials) override;
  bool GetHostDescription(BaseHolder* host, std::u16string& description) override;
  bool GetShareDescription(BaseHolder* share, std::u16string& description) override;
  BaseHolder* GetShare(BaseHolder* host, const std::u16string& name) override;
  std::string GetShareMountPath(BaseHolder* share) override;
  BaseHolder* GetWorkgroup(const std::u16string& name) override;
  BaseHolder* GetHostWorkgroup(BaseHolder* host) override;

  // The network browse, done once: "masters" without and then with each
  // resolve server. Fails (POSIX cause) only when the worker thread cannot
  // be made; the next call tries again.
  [[nodiscard]] Common::Error StartBrowse();
  [[nodiscard]] Common::Error EnumerateHosts(WorkgroupInfo* workgroup);
  [[nodiscard]] Common::Error EnumerateShares(HostInfo* host);
  bool ResolveHostIP(HostInfo* host, Common::Error& error, const SmbCredentials* credentials);
  // Asks the password callback; 0x40014 without one.
  [[nodiscard]] Common::Error AskPassword(BaseHolder* holder, const std::u16string& text);

  // The record of a host the tool reported, made when new; the host cache
  // learns it. `requested` (when not empty) names the record instead of
  // `host_name`; with an address the host's address is set, else its
  // listing master. `master` (or null) marks a master browser.
  HostInfo* UpdateHost(const std::string& workgroup_name, const std::string& host_name,
                       const std::u16string& requested, HostInfo* listing_master,
                       const std::string* address, const bool* master);

  int64_t Now() const;

  // Holds the tables lock. Workgroup notifications wait until the outermost
  // hold of the thread ends, so callbacks never run under the lock.
  class TablesHold {
   public:
    explicit TablesHold(SambaBrowserImpl& browser) : browser_(browser) { browser_.LockTables(); }
    ~TablesHold() {
      if (held_) browser_.UnlockTables();
    }
    TablesHold(const TablesHold&) = delete;
    TablesHold& operator=(const TablesHold&) = delete;
    // Gives the hold up for a while (around a callback) and takes it again.
    void Release() {
      browser_.UnlockTables();
      held_ = false;
    }
    void Acquire() {
      browser_.LockTables();
      held_ = true;
    }

   private:
    SambaBrowserImpl& browser_;
    bool held_ = true;
  };

 private:
  struct CacheEntry {
    HostInfo* host;
    int64_t time;
  };

  static void* BrowseMastersThread(void* self);
  void BrowseMasters();

  void LockTables();
  void UnlockTables();
  void NotifyWorkgroupsChanged();

  HostInfo* LookupHostCache(const std::u16string& key);
  HostInfo* ResolveWithTool(const std::string& first, const std::string* second);
  HostInfo* MakePlaceholder(const std::u16string& key);
  // The credentials a listing or a mount uses: the host's own, else the
  // defaults, which are then stored on the host. Host lock held.
  SmbCredentials CredentialsForTool(HostInfo* host);
  void RunHostsOfMasters(const std::vector<HostInfo*>& masters);
  bool UnmountHostShares(HostInfo* host);
  void RemoveIdleMountPoints(HostInfo* host);
  void ReleaseHost(HostInfo* host);

  Clock clock_;

  // Guarded by the tables lock.
  std::map<std::u16string, WorkgroupInfo*> workgroups_;
  std::map<std::u16string, CacheEntry> host_cache_;
  std::vector<std::unique_ptr<HostInfo>> placeholders_;
  int tables_depth_ = 0;
  int pending_notifications_ = 0;

  Common::Mutex defaults_lock_;
  SmbCredentials default_credentials_;

  WorkgroupsChangedCallback workgroups_changed_ = nullptr;
  void* workgroups_changed_context_ = nullptr;
  PasswordCallback password_callback_ = nullptr;
  void* password_context_ = nullptr;

  // Guarded by the thread lock.
  pthread_t worker_{};
  bool worker_running_ = false;
  Common::Event browse_done_{true, false};

  Common::Mutex thread_lock_;
  Common::Mutex notification_lock_;
  Common::Mutex password_lock_;
  Common::Mutex tables_lock_;
};

}  // namespace LinuxEx
