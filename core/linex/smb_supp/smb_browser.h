// The SMB network browser as callers see it: workgroups, their hosts and the
// hosts' shares, learnt from the SMB tool, with mounting and per-host
// credentials. Records handed out stay valid for the browser's whole life;
// iterators belong to the caller, who deletes them.
#pragma once

#include <string>

#include "core/common/error.h"

namespace LinuxEx {

// A browse record: a workgroup, a host or a share.
class BaseHolder {
 public:
  BaseHolder() = default;
  explicit BaseHolder(std::u16string display_name) : name(std::move(display_name)) {}
  BaseHolder(const BaseHolder&) = delete;
  BaseHolder& operator=(const BaseHolder&) = delete;
  virtual ~BaseHolder();

  std::u16string name;
};

struct SmbCredentials {
  std::u16string user;
  std::u16string password;
};

class BaseBrowser {
 public:
  // Walks one collection of records. Each call takes the lock of the
  // collection for its own duration only, so a walk sees records that other
  // threads add meanwhile.
  class Iterator {
   public:
    // The record at the position; null at the end.
    virtual BaseHolder* Current() = 0;
    // One record on (nothing at the end).
    virtual void Next() = 0;
    virtual ~Iterator() = default;
  };

  // The hosts of `workgroup`, listed through its master browsers first.
  virtual Iterator* CreateHostIterator(BaseHolder* workgroup, Common::Error& error) = 0;
  // The shares that `host` lists (shares only asked for by name are left
  // out until they have been mounted).
  virtual Iterator* CreateShareIterator(BaseHolder* host, Common::Error& error) = 0;
  // Every record of the holder's own collection from the holder on.
  virtual Iterator* CreateIteratorByHolder(BaseHolder* holder, Common::Error& error) = 0;
  // The share record of `share` on `host`, made when the host has not
  // listed it.
  virtual BaseHolder* FindShare(BaseHolder* host, const std::u16string& share,
                                Common::Error& error) = 0;
  // The host record for `name`, looked up through the tool when it is not
  // known yet. `workgroup` (or null) narrows the search to one workgroup;
  // `credentials` (or null) are used when the host asks for them.
  virtual BaseHolder* ResolveHost(const std::u16string& name, Common::Error& error,
                                  BaseHolder* workgroup, const SmbCredentials* credentials) = 0;
  // The directory where `share` is or will be mounted; not mounted here.
  [[nodiscard]] virtual Common::Error QueryShareMountPoint(BaseHolder* share,
                                                           std::u16string& path) = 0;
  // Mounts the share (once; later calls count up) and answers its path.
  [[nodiscard]] virtual Common::Error MountShare(BaseHolder* host, const std::u16string& share,
                                                 std::u16string& path) = 0;
  // Releases one MountShare; the last release unmounts.
  [[nodiscard]] virtual Common::Error UmountShare(BaseHolder* host,
                                                  const std::u16string& share) = 0;
  [[nodiscard]] virtual Common::Error GetNameByHolder(BaseHolder* holder,
                                                      std::u16string& name) = 0;
  // Unmounts what is still mounted and removes the mount-point directories.
  virtual ~BaseBrowser() = default;
};

class SambaBrowser : public BaseBrowser {
 public:
  using WorkgroupsChangedCallback = void (*)(void* context);
  // Asked when the tool refuses the credentials of `holder` (a host);
  // `text` names the share being mounted, or is empty for a share listing.
  // On success the browser tries again with the credentials it then finds
  // on the host (SetHostCredentials) or among the defaults
  // (SetDefaultCredentials).
  using PasswordCallback = Common::Error (*)(BaseHolder* holder, const std::u16string& text,
                                             void* context);

  // Every workgroup of the network; the network is browsed once per browser.
  virtual Iterator* CreateWorkgroupIterator(Common::Error& error) = 0;
  // Called once for each workgroup that is newly learnt, with no lock of the
  // browser held.
  virtual void SetWorkgroupsChangedCallback(WorkgroupsChangedCallback callback,
                                            void* context) = 0;
  virtual void SetPasswordCallback(PasswordCallback callback, void* context) = 0;
  // Credentials for hosts that have none of their own. False when none are set.
  virtual bool GetDefaultCredentials(SmbCredentials& credentials) = 0;
  // False for an empty user (the old defaults stay).
  virtual bool SetDefaultCredentials(const SmbCredentials& credentials) = 0;
  virtual bool GetHostCredentials(BaseHolder* host, SmbCredentials& credentials) = 0;
  // Stores the host's credentials; a change of user (other than the letter
  // case of its domain) or of password unmounts the host's shares. False for
  // an empty user, or when an unmount failed.
  virtual bool SetHostCredentials(BaseHolder* host, const SmbCredentials& credentials) = 0;
  virtual bool GetHostDescription(BaseHolder* host, std::u16string& description) = 0;
  virtual bool GetShareDescription(BaseHolder* share, std::u16string& description) = 0;
  // The host's share record of that name, or null; never makes one.
  virtual BaseHolder* GetShare(BaseHolder* host, const std::u16string& name) = 0;
  // The share's mount-point path; empty for anything but a share.
  virtual std::string GetShareMountPath(BaseHolder* share) = 0;
  virtual BaseHolder* GetWorkgroup(const std::u16string& name) = 0;
  virtual BaseHolder* GetHostWorkgroup(BaseHolder* host) = 0;
};

// The browser of the process, made on first use and torn down at exit.
SambaBrowser& GetSambaBrowser();

}  // namespace LinuxEx
