// Directories and their entries: listing, opening and changing entries of
// any directory implementation (the real file system, a ZIP archive) through
// one family of interfaces. Like files, directories and iterators keep the
// outcome of their last operation as their last error; unlike files, every
// directory operation replaces it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/include/file/file.h"

// Entry type codes (i_dir::iterator::GetType): up to 127 file-like, 128 and
// above directory-like.
inline constexpr uint32_t kEntryRegular = 0;
inline constexpr uint32_t kEntryCharDevice = 1;
inline constexpr uint32_t kEntryBlockDevice = 2;
inline constexpr uint32_t kEntryFifo = 3;
inline constexpr uint32_t kEntrySocket = 4;
inline constexpr uint32_t kEntrySymLink = 5;
inline constexpr uint32_t kEntryDirectory = 128;

// Directory kind codes (i_dir::GetDirType).
inline constexpr uint32_t kDirTypePosix = 131;
inline constexpr uint32_t kDirTypeOther = 137;

// Special-directory identifiers (i_dir::OpenSpecialDir).
inline constexpr uint32_t kSpecialDirVarLib = 143;
inline constexpr uint32_t kSpecialDirHome = 144;
inline constexpr uint32_t kSpecialDirHome2 = 145;
inline constexpr uint32_t kSpecialDirTemp = 149;
inline constexpr uint32_t kSpecialDirLog = 156;

// Names one entry of the directory whose iterator produced it.
class file_identifier {
 public:
  virtual ~file_identifier();
  // A new identifier of the same entry, owned by the caller; null when
  // memory runs out.
  virtual file_identifier* Clone() const = 0;
};

// Access rights of Create, CreateDir and SetAccessRights; the POSIX
// directory uses only the Unix permission bits.
struct access_rights {
  uint32_t Other;
  uint32_t UnixMode;
};

class i_dir;

// The caller's receiver of directory-change notifications; reference
// counted, destroyed through its third operation when the count reaches 0.
class NotificationSink {
 public:
  virtual void OnDirectoryChanged(i_dir* directory) = 0;
  virtual void Unused() {}
  virtual void Destroy() = 0;

  void AddRef();
  void Release();

 protected:
  virtual ~NotificationSink();

 private:
  std::atomic<int32_t> ref_count_{1};
};

// ResolveSymLinks' answer; both members belong to the caller.
struct resolved_entry {
  i_dir* Dir;
  file_identifier* Id;
};

class i_dir : public virtual file_object {
 public:
  // Stands on one entry at a time; a new iterator stands on the first
  // entry, and Next past the last one sets the last error.
  class iterator : public virtual file_object {
   public:
    ~iterator() override;
    virtual void Next() = 0;
    virtual file_identifier* GetIdentifier() = 0;
    virtual const char16_t* GetName() = 0;
    virtual uint32_t Reserved5() { return 0; }
    virtual const char16_t* Reserved6() { return GetName(); }
    virtual uint32_t Reserved7() { return 0; }
    virtual uint64_t GetSize() = 0;
    virtual uint64_t GetAllocatedSize() { return GetSize(); }
    virtual uint32_t GetType() = 0;
    // Times are milliseconds since 1970-01-01 UTC.
    virtual uint64_t GetModificationTime() { return 0; }
    virtual uint64_t GetChangeTime() { return 0; }
    virtual uint64_t GetCreationTime() { return 0; }
    virtual uint64_t GetAccessTime() { return 0; }
    virtual uint32_t GetDOSAttributes() { return 0xFFFFFFFFu; }
    virtual uint32_t GetUnixMode() { return 0xFFFFFFFFu; }
    virtual bool IsHidden() { return false; }
    virtual uint32_t GetOwnerId() { return 0xFFFFFFFFu; }
    virtual uint32_t GetGroupId() { return 0xFFFFFFFFu; }
    virtual uint32_t Reserved20() { return 0; }
    virtual uint32_t GetLinkCount() { return 1; }
    virtual uint32_t GetDeviceMajor() { return 0; }
    virtual uint32_t GetDeviceMinor() { return 0; }
    virtual uint32_t Reserved24() { return 1; }
    virtual uint64_t GetFileIndex() { return 0; }
    virtual const char16_t* GetLinkTarget() { return nullptr; }
  };

  // The mode byte goes to the implementation unchanged (the POSIX
  // directory: 1 = no whole-file lock, the file takes byte ranges itself).
  virtual si_file* OpenI(const char16_t* name, uint8_t mode) = 0;
  virtual si_file* OpenI(iterator* entry, uint8_t mode) = 0;
  virtual si_file* OpenI(const file_identifier* id, uint8_t mode) = 0;
  virtual i_dir* OpenDir(const char16_t* name) = 0;
  virtual i_dir* OpenDir(iterator* entry) = 0;
  virtual i_dir* OpenDir(const file_identifier* id) = 0;
  // The directory holding the path's last component; on success *path is
  // moved to that component.
  virtual i_dir* OpenDirOfPath(const char16_t** path) = 0;
  virtual i_dir* Duplicate() { return nullptr; }
  virtual i_dir* OpenSpecialDir(uint32_t id);
  virtual iterator* GetIterator() = 0;
  virtual iterator* GetIterator(const char16_t* name) = 0;
  virtual iterator* GetIterator(const file_identifier* id) = 0;
  virtual iterator* GetSelfIterator() = 0;
  // The path text, ending in the separator; null for a directory without
  // a path.
  virtual const char16_t* GetPath() { return nullptr; }
  // 0 the same directory, 1 `other` lies inside this one, 2 elsewhere.
  virtual int CompareLocation(i_dir* other) = 0;
  // 0 when both name the same entry.
  virtual int CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  virtual uint32_t GetDirType() { return kDirTypeOther; }
  virtual void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available);
  virtual void GetVolumeLabel(char16_t* buffer, uint32_t size);
  virtual bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }
  virtual char16_t GetSeparator() { return u'\\'; }
  virtual bool IsCaseSensitive() { return false; }
  void IOCTL(void* request) override;
  virtual void EnableNotification(NotificationSink* sink);
  virtual void RearmNotification() {}
  virtual resolved_entry ResolveSymLinks(const file_identifier* id);
  virtual uint32_t Reserved26() { return 0; }
  virtual resolved_entry Reserved27() { return {nullptr, nullptr}; }
  virtual uint32_t Reserved28() { return 0; }
  ~i_dir() override;

 protected:
  // Replaces the last error by `code` with its message.
  void SetDirError(const Common::ErrorSite& site, Common::ErrorCode code);
};

class si_dir : public i_dir {
 public:
  si_dir* OpenSpecialDir(uint32_t id) override;
};

class ri_dir : public si_dir {
 public:
  ri_dir* OpenSpecialDir(uint32_t id) override;
};

class o_dir : public virtual file_object {
 public:
  virtual o_file* OpenO(const char16_t* name, uint8_t mode) = 0;
  virtual void Remove(const char16_t* name) = 0;
  virtual void Rename(const char16_t* from, const char16_t* to) = 0;
  // `existing` is a name in this directory.
  virtual void CreateHardLink(const char16_t* name, const char16_t* existing);
  // The link holds `target` unchanged, relative or absolute.
  virtual void CreateSymLink(const char16_t* name, const char16_t* target);
  virtual void CreateDir(const char16_t* name, const access_rights* access) = 0;
  virtual void RemoveDir(const char16_t* name) = 0;
  virtual void SetAccessRights(const char16_t* name, const access_rights* access);
  virtual void SetDOSAttributes(const char16_t* name, uint32_t attributes);
  virtual void SetUnixPermissions(const char16_t* name, uint32_t mode);
  virtual void SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid);
  // type: an entry type code from 0 (regular) to 4 (socket).
  virtual void CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode,
                                uint32_t major, uint32_t minor);
  void IOCTL(void* request) override;
  virtual o_file* Create(const char16_t* name, uint8_t mode, const access_rights* access) = 0;
  virtual o_dir* OpenDir(const char16_t* name) = 0;
  virtual o_dir* OpenDirOfPath(const char16_t** path) = 0;
  ~o_dir() override;

 protected:
  void SetDirError(const Common::ErrorSite& site, Common::ErrorCode code);
};

class ro_dir : public o_dir {};

// A directory that can be listed, read and changed. Its OpenDir, Create and
// OpenDirOfPath serve both the reading and the writing side.
class rio_dir : public ri_dir, public ro_dir {
 public:
  rio_dir* OpenDir(const char16_t* name) override = 0;
  rio_dir* OpenDir(iterator* entry) override = 0;
  rio_dir* OpenDir(const file_identifier* id) override = 0;
  rio_dir* OpenDirOfPath(const char16_t** path) override = 0;
  // OpenDir (".").
  rio_dir* Duplicate() override;
  rio_dir* OpenSpecialDir(uint32_t id) override;
  void IOCTL(void* request) override;
  ~rio_dir() override;

  o_file* OpenO(const char16_t* name, uint8_t mode) override = 0;
  virtual o_file* OpenO(iterator* entry, uint8_t mode) = 0;
  virtual o_file* OpenO(const file_identifier* id, uint8_t mode) = 0;
  virtual rio_file* OpenIO(const char16_t* name, uint8_t mode) = 0;
  virtual rio_file* OpenIO(iterator* entry, uint8_t mode) = 0;
  virtual rio_file* OpenIO(const file_identifier* id, uint8_t mode) = 0;
  // Creates the file or truncates it; `access` null gives 0644.
  rio_file* Create(const char16_t* name, uint8_t mode, const access_rights* access) override = 0;

 protected:
  using i_dir::SetDirError;
};
