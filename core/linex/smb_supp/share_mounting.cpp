// A host's share listing, share records, their mount points, and mounting
// and unmounting through the tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/linex/linux_misc.h"
#include "core/linex/smb_supp/samba_browser_impl.h"
#include "core/linex/smb_supp/smb_errors.h"
#include "core/linex/smb_supp/smb_text.h"
#include "core/linex/smb_supp/smb_tool.h"

namespace LinuxEx {
namespace {

constexpr Common::ErrorModule kModule{0x44B0E7D2, 0x0C6A19F3,
                                      "core/linex/smb_supp/share_mounting"};

// A listing is taken again once it is this old (or the credentials changed).
constexpr int64_t kShareListingLifetime = 301;
constexpr int kUnmountFlags = kUnmountForce | kUnmountRetryBusy;

bool SameCredentials(const SmbCredentials& a, const SmbCredentials& b) {
  return a.user == b.user && a.password == b.password;
}

// The tool's arguments with the credentials last, when there are any.
std::vector<std::string> WithCredentials(std::vector<std::string> arguments,
                                         const SmbCredentials& credentials) {
  // An empty user counts as no credentials, and a password without a user is dropped with it. A
  // three-argument "shares" call thus grows to five arguments or stays at three.
  if (!credentials.user.empty()) {
    arguments.push_back(ToUtf8(credentials.user));
    arguments.push_back(ToUtf8(credentials.password));
  }
  return arguments;
}

// The host lock of one operation, given up around the password callback.
class HostHold {
 public:
  // Starts out holding the lock; after that Release and Acquire must alternate. held_ tells the
  // destructor whether an early return happened between the two, where a second unlock would
  // release a lock this object does not own.
  explicit HostHold(SambaBrowserImpl::HostInfo* host) : host_(host) { host_->lock.Lock(); }
  ~HostHold() {
    if (held_) host_->lock.Unlock();
  }
  HostHold(const HostHold&) = delete;
  HostHold& operator=(const HostHold&) = delete;
  void Release() {
    host_->lock.Unlock();
    held_ = false;
  }
  void Acquire() {
    host_->lock.Lock();
    held_ = true;
  }

 private:
  SambaBrowserImpl::HostInfo* host_;
  bool held_ = true;
};

// What status 12 and 6 of a listing or a mount mean.
Common::Error OutOfMemoryError(const Common::ErrorSite& site) {
  Common::Error error = MakeFileCodeError(site, kFileNetworkDisconnected);
  error.SetCause(OutOfMemoryRecord(site));
  return error;
}

Common::Error HostDownError(const Common::ErrorSite& site) {
  return FileErrorWithPosixCause(site, kFileNotReady, EHOSTDOWN);
}

// A fresh private directory for a mount.
Common::Error SmbMakeMountPoint(std::string& path) {
  if (CreateNetMountDir(path)) return {};
  return FileErrorWithPosixCause(SMB_SITE(kModule), kFileOpenError, errno);
}

// A recorded path may outlive its directory, so MountShare calls this before it mounts a share
// that already has a record. An empty path is refused, since there is nothing to create.
Common::Error EnsureShareMountPointExists(const SambaBrowserImpl::ShareInfo& share) {
  if (share.mount_point.empty()) return MakeFileCodeError(SMB_SITE(kModule), kFileOpenError);
  if (EnsureDirectory(share.mount_point)) return {};
  return FileErrorWithPosixCause(SMB_SITE(kModule), kFileCreateError, errno);
}

// A mount whose server went away answers EHOSTDOWN: it is let go, and the
// host's address forgotten so that the next use resolves it again. Host
// lock held.
void CheckStaleMount(SambaBrowserImpl::ShareInfo& share) {
  struct stat st;
  if (::stat(share.mount_point.c_str(), &st) == 0 || errno != EHOSTDOWN) return;
  (void)UnmountWithRetry(share.mount_point, kUnmountFlags);
  // mount_count is kept, because earlier callers still owe their UmountShare. With a count of 2, a
  // successful remount in MountShare makes it 3; if the remount fails, the two releases take it to
  // 1 and then 0 without an unmount.
  share.mounted = false;
  share.host->address.clear();
}

}  // namespace

// The host's own user wins; without one the defaults are used and handed to the host as well. With
// neither, the empty result makes WithCredentials add nothing. The callers here hold the host
// lock.
SmbCredentials SambaBrowserImpl::CredentialsForTool(HostInfo* host) {
  if (!host->user.empty()) return host->Credentials();
  SmbCredentials defaults;
  if (!GetDefaultCredentials(defaults)) return {};
  host->UpdateCredentials(defaults);
  return defaults;
}

Common::Error SambaBrowserImpl::EnumerateShares(HostInfo* host) {
  if (host == nullptr) return MakeFileCodeError(SMB_SITE(kModule), kFileOpenError);
  {
    Common::ScopedLock<Common::Mutex> lock(host->lock);
    // With a listing taken at 1000, a call at 1300 finds an age of 300 and returns at once; at
    // 1301 the age is 301 and the tool runs. A failed run leaves the time untouched, so it does
    // not count as a fresh listing.
    if (!host->credentials_changed && Now() - host->last_share_listing < kShareListingLifetime)
      return {};
  }
  Common::Error error;
  if (!ResolveHostIP(host, error, nullptr))
    return error ? error : MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);

  HostHold hold(host);
  bool asked = false;
  SmbCredentials refused;
  // Runs for each output line while the hold below is in force, and AddShare takes the same lock
  // itself, so this relies on the lock letting its owning thread in again.
  const ToolLineHandler add = [host](const std::string& line) { AddShare(line, host); };
  while (true) {
    const SmbCredentials use = CredentialsForTool(host);
    // Asked, but nothing new to try: running the tool again would loop.
    if (asked && SameCredentials(use, refused))
      return MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied);
    const int status = RunTool(
        WithCredentials({"shares", host->address, ToUtf8(host->ToolName())}, use), add);
    if (status == kToolSuccess) {
      host->credentials_changed = false;
      host->last_share_listing = Now();
      return {};
    }
    if (status == kToolOutOfMemory) return OutOfMemoryError(SMB_SITE(kModule));
    if (status == kToolHostDown) return HostDownError(SMB_SITE(kModule));
    // Out of memory and host down have returned above, since they say nothing against the
    // credentials; a refusal and the remaining statuses both discard them.
    host->DropCredentials();
    if (status != kToolAccessDenied) {
      Common::Error failed = MakeFileCodeError(SMB_SITE(kModule), kFileNotReady);
      failed.SetCause(StatusErrorRecord(SMB_SITE(kModule), status));
      return failed;
    }
    asked = true;
    // Kept for the comparison at the top of the loop: if the callback reports success but sets
    // nothing new, the next pass gets the same user and password and ends with access denied.
    refused = use;
    // The callback may take long and may come back into the browser to store credentials for this
    // host, so the lock has to be free. If it fails, the function returns while held_ is false.
    hold.Release();
    COMMON_TRY(AskPassword(host, std::u16string()));
    hold.Acquire();
  }
}

BaseHolder* SambaBrowserImpl::FindShare(BaseHolder* holder, const std::u16string& name,
                                        Common::Error& error) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr || name.empty()) {
    error = MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
    return nullptr;
  }
  error = Common::Error();
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  auto [it, inserted] = host->shares.try_emplace(MakeNameKey(name));
  if (inserted) {
    it->second.name = name;
    it->second.host = host;
    it->second.listed = false;
  }
  return &it->second;
}

Common::Error SambaBrowserImpl::QueryShareMountPoint(BaseHolder* holder, std::u16string& path) {
  auto* share = dynamic_cast<ShareInfo*>(holder);
  if (share == nullptr) return MakeFileCodeError(SMB_SITE(kModule), kFileOpenError);
  Common::ScopedLock<Common::Mutex> lock(share->host->lock);
  // The directory is made on the first query and remembered, so MountShare later mounts on the
  // very path that was handed out here.
  if (share->mount_point.empty()) COMMON_TRY(SmbMakeMountPoint(share->mount_point));
  path = WidenBytes(share->mount_point);
  return {};
}

Common::Error SambaBrowserImpl::MountShare(BaseHolder* holder, const std::u16string& share_name,
                                           std::u16string& path) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr || share_name.empty())
    return MakeMountError(SMB_SITE(kModule), share_name,
                          MakeFileCodeError(SMB_SITE(kModule), kFileOpenError));
  auto fail = [&share_name](const Common::ErrorSite& site, const Common::Error& cause) {
    return MakeMountError(site, share_name, cause);
  };

  // The tool may resolve the host below, whose lines take the tables lock.
  TablesHold tables(*this);
  // Tables lock first, then host lock; the password step lets go in reverse and takes them again
  // in this order, as mixing orders could deadlock two threads.
  HostHold hold(host);
  const std::u16string key = MakeNameKey(share_name);
  bool asked = false;
  SmbCredentials refused;
  while (true) {
    // Looked up on each pass, because both locks were free during the callback and another thread
    // may have added or mounted the share meanwhile.
    auto it = host->shares.find(key);
    ShareInfo* share = it == host->shares.end() ? nullptr : &it->second;
    if (share != nullptr && share->mounted) {
      CheckStaleMount(*share);
      if (share->mounted) {
        path = WidenBytes(share->mount_point);
        ++share->mount_count;
        return {};
      }
    }

    Common::Error cause;
    if (!ResolveHostIP(host, cause, nullptr))
      return fail(SMB_SITE(kModule),
                  cause ? cause : MakeFileCodeError(SMB_SITE(kModule), kFileNotFound));

    std::string mount_path;
    bool temporary = false;
    if (share != nullptr) {
      if (share->mount_point.empty()) {
        cause = SmbMakeMountPoint(share->mount_point);
        if (cause) return fail(SMB_SITE(kModule), cause);
      }
      cause = EnsureShareMountPointExists(*share);
      if (cause) return fail(SMB_SITE(kModule), cause);
      mount_path = share->mount_point;
    } else {
      cause = SmbMakeMountPoint(mount_path);
      if (cause) return fail(SMB_SITE(kModule), cause);
      // No record exists to remember this directory, so a failure below has to remove it; a known
      // share keeps its directory for the next attempt.
      temporary = true;
    }
    auto drop_temporary = [&] {
      if (temporary) ::rmdir(mount_path.c_str());
    };

    const std::u16string& asked_name = share != nullptr ? share->name : share_name;
    const SmbCredentials use = CredentialsForTool(host);
    if (asked && SameCredentials(use, refused)) {
      drop_temporary();
      return fail(SMB_SITE(kModule), MakeFileCodeError(SMB_SITE(kModule), kFileAccessDenied));
    }
    const int status = RunTool(WithCredentials({"mount", host->address, ToUtf8(host->ToolName()),
                                                ToUtf8(asked_name), mount_path},
                                               use),
                               nullptr);
    if (status == kToolSuccess) {
      // A record for an unknown name is made here only once its mount has worked, so a failed
      // attempt at a mistyped share adds nothing to the table.
      if (share == nullptr) {
        share = &host->shares.try_emplace(key).first->second;
        share->name = share_name;
        share->host = host;
      }
      share->mounted = true;
      share->mount_point = mount_path;
      ++share->mount_count;
      share->listed = true;
      path = WidenBytes(mount_path);
      return {};
    }
    drop_temporary();
    if (status == kToolOutOfMemory) return fail(SMB_SITE(kModule), OutOfMemoryError(SMB_SITE(kModule)));
    if (status == kToolHostDown) return fail(SMB_SITE(kModule), HostDownError(SMB_SITE(kModule)));
    host->DropCredentials();
    if (status != kToolAccessDenied)
      return fail(SMB_SITE(kModule), MakeFileCodeError(SMB_SITE(kModule), kFileNotReady));
    asked = true;
    refused = use;
    // asked_name may refer into the share record, whose name AddShare can rewrite once the host
    // lock is free; the callback therefore gets a copy.
    const std::u16string asked_copy = asked_name;
    hold.Release();
    tables.Release();
    cause = AskPassword(host, asked_copy);
    if (cause) return fail(SMB_SITE(kModule), cause);
    tables.Acquire();
    hold.Acquire();
  }
}

Common::Error SambaBrowserImpl::UmountShare(BaseHolder* holder, const std::u16string& share_name) {
  auto* host = dynamic_cast<HostInfo*>(holder);
  if (host == nullptr || share_name.empty())
    return MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
  Common::ScopedLock<Common::Mutex> lock(host->lock);
  auto it = host->shares.find(MakeNameKey(share_name));
  if (it == host->shares.end()) return MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
  ShareInfo& share = it->second;
  // After three mounts the releases go 3 to 2 and 2 to 1 here, and the third goes on to the
  // unmount. Should that fail, the count stays 1 and a later release tries again.
  if (share.mount_count >= 2) {
    --share.mount_count;
    return {};
  }
  if (!share.mounted) {
    share.mount_count = 0;
    return {};
  }
  // A mount that would not go stays on the books, so that it is neither
  // leaked nor mounted over later.
  if (!UnmountWithRetry(share.mount_point, kUnmountFlags))
    return MakeFileCodeError(SMB_SITE(kModule), kFileNotFound);
  share.mount_count = 0;
  share.mounted = false;
  return {};
}

}  // namespace LinuxEx
