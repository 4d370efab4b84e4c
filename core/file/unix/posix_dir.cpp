/*
 * Carries out directory operations by building a path string and calling the system on it; no
 * descriptor is held for the directory. JoinName and the GetPath overloads build the path, the
 * changing operations then act on it directly, and the file openers pass it to Open. The openers
 * test Bad() right after GetPath, so GetPath has to clear the last error when it succeeds. Paths
 * are joined and compared as text, so ".." and CompareLocation take no account of symbolic links.
 */
#include "core/file/unix/posix_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common/safe_assert.h"
#include "core/file/unix/file_error.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir_iterator.h"
#include "core/linex/linux_misc.h"

namespace {

// The number follows the place of use, so several failures within one method can be told apart. It
// stays above the fixed 2900 that RefuseName uses.
#define DIR_SITE(function) kPosixFileModule.Site(function, 3000 + __LINE__)

// The root already ends in its separator: "/" stays "/", while "/tmp" becomes "/tmp/".
std::string ParentPrefix(const std::string& path) { return path.size() == 1 ? path : path + "/"; }

timeval ToTimeval(int64_t milliseconds) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The remainder is in milliseconds and the field in microseconds: 1500 gives 1 second and 500000
  // microseconds.
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return tv;
}

}  // namespace

// Resolves the name purely as text, without asking the file system. With path "/var" and name
// "/etc//x/../y", the path goes to "/", "/etc", "/etc/x", back to "/etc" and ends as "/etc/y".
void AppendNormalizedPath(std::string& path, const std::string& name) {
  size_t i = 0;
  if (!name.empty() && name[0] == '/') path.assign(1, '/');
  while (i <= name.size()) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(i, end - i);
    i = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // The cut falls at the last slash. When that slash is the root's own it is kept, so ".." at
      // "/" stays at "/"; a relative path of one component becomes empty.
      size_t slash = path.rfind('/');
      if (slash == std::string::npos)
        path.clear();
      else if (slash == 0)
        path.resize(1);
      else
        path.resize(slash);
      continue;
    }
    if (!path.empty() && path != "/") path += '/';
    path += component;
  }
}

posix_dir* CreatePosixDir() {
  // The static keeps the first answer, so a later chdir does not move the directories made here.
  static const std::string working_directory = [] {
    char buffer[4096] = {};
    if (getcwd(buffer, sizeof(buffer)) == nullptr) return std::string("/");
    return std::string(buffer);
  }();
  return new posix_dir(working_directory);
}

posix_dir::~posix_dir() {
  // The watch record is reached through this object, so notification is switched off while the
  // members still exist. The class is final, so the virtual call cannot miss an override.
  if (watch_ != nullptr) EnableNotification(nullptr);
}

// A null or empty name is valid and means the directory itself, so operations that accept one act
// on path_. Callers must check the result, because out is empty after a failure.
bool posix_dir::JoinName(const char16_t* name, std::string& out) const {
  out = path_;
  if (name == nullptr || *name == 0) return true;
  std::string native = UnicodeToFsName(name);
  // A name that has no form on disk must never be taken for the directory
  // itself (removing, chmod-ing or linking over it).
  if (native.empty()) {
    out.clear();
    return false;
  }
  AppendNormalizedPath(out, native);
  return true;
}

std::string posix_dir::GetPath(const char16_t* name) {
  std::string path;
  if (!JoinName(name, path)) {
    SetDirError(DIR_SITE("GetPath"), kFileOpenError);
    return std::string();
  }
  // Clearing the error matters: the openers decide by Bad() alone, and an error left by an earlier
  // call would make them give up on a good path.
  SetLastError(Common::Error());
  return path;
}

std::string posix_dir::GetPath(i_dir::iterator* entry) {
  // The cast gives null for a null entry as well as for an iterator of another kind, so both end
  // in the error below.
  auto* posix_entry = dynamic_cast<stat_iterator*>(entry);
  const char* native = posix_entry != nullptr && !posix_entry->Bad() ? posix_entry->GetNativeName() : nullptr;
  if (native == nullptr || *native == 0) {
    SetDirError(DIR_SITE("GetPath"), kFileOpenError);
    return std::string();
  }
  // The entry's name is joined to this object's path, wherever the iterator was made, so the
  // iterator should belong to this directory.
  std::string path = path_;
  AppendNormalizedPath(path, native);
  SetLastError(Common::Error());
  return path;
}

std::string posix_dir::GetPath(const file_identifier* id) {
  // An identifier of another directory type fails the cast and is reported like a missing one.
  auto* posix_id = dynamic_cast<const the_identifier*>(id);
  if (posix_id == nullptr || posix_id->RawName() == nullptr) {
    SetDirError(DIR_SITE("GetPath"), kFileOpenError);
    return std::string();
  }
  std::string path = path_;
  AppendNormalizedPath(path, posix_id->RawName());
  SetLastError(Common::Error());
  return path;
}

// Stricter than JoinName: it does not normalize, and "a/b", "..", "/x" and the empty name are
// refused, so the result is a direct entry of this directory. On refusal path stays empty.
Common::Error posix_dir::CheckedEntryPath(const char16_t* name, std::string& path) const {
  path.clear();
  std::string native = name != nullptr ? UnicodeToFsName(name) : std::string();
  // Both forms of the name are checked for a slash, the converted bytes here and the UTF-16 text
  // in the loop. For a null name plain is already false, so the loop does not read it.
  bool plain = name != nullptr && *name != 0 && !native.empty() && native != "." && native != ".." &&
               native.find('/') == std::string::npos;
  for (const char16_t* p = name; plain && *p != 0; ++p)
    if (*p == u'/') plain = false;
  if (!plain) {
    // No system call has failed at this point, so errno is set by hand before the error is built.
    errno = EINVAL;
    return MakeFileError(DIR_SITE("CheckedEntryPath"), kFileOpenError, native.c_str());
  }
  path = ParentPrefix(path_) + native;
  return Common::Error();
}

void posix_dir::RefuseName(const char* function, Common::ErrorCode code) {
  // Used where no system call was made; the code says which kind of operation was refused, such as
  // kFileDeleteError for Remove.
  SetLastError(MakeFileCodeError(kPosixFileModule.Site(function, 2900), code));
}

// ---- opening files ----

posix_file* posix_dir::Open(const std::string& path, int flags, bool range_lock_mode, mode_t mode) {
  Common::Error error;
  posix_file* file = posix_file::Open(path, flags, range_lock_mode, mode, error);
  // Stored after success too, so the last error describes this call and not an earlier one. Create
  // depends on that when it examines the code.
  SetLastError(error);
  return file;
}

si_file* posix_dir::OpenI(const char16_t* name, uint8_t mode) {
  std::string path = GetPath(name);
  if (Bad()) return nullptr;
  // A nonzero mode selects range locking. The permission argument is 0 because without O_CREAT
  // nothing is created that could use it; the other openers differ in the access flag.
  return Open(path, O_RDONLY, mode != 0, 0);
}

si_file* posix_dir::OpenI(i_dir::iterator* entry, uint8_t mode) {
  std::string path = GetPath(entry);
  if (Bad()) return nullptr;
  return Open(path, O_RDONLY, mode != 0, 0);
}

si_file* posix_dir::OpenI(const file_identifier* id, uint8_t mode) {
  std::string path = GetPath(id);
  if (Bad()) return nullptr;
  return Open(path, O_RDONLY, mode != 0, 0);
}

o_file* posix_dir::OpenO(const char16_t* name, uint8_t mode) {
  std::string path = GetPath(name);
  if (Bad()) return nullptr;
  return Open(path, O_WRONLY, mode != 0, 0);
}

o_file* posix_dir::OpenO(i_dir::iterator* entry, uint8_t mode) {
  std::string path = GetPath(entry);
  if (Bad()) return nullptr;
  return Open(path, O_WRONLY, mode != 0, 0);
}

o_file* posix_dir::OpenO(const file_identifier* id, uint8_t mode) {
  std::string path = GetPath(id);
  if (Bad()) return nullptr;
  return Open(path, O_WRONLY, mode != 0, 0);
}

rio_file* posix_dir::OpenIO(const char16_t* name, uint8_t mode) {
  std::string path = GetPath(name);
  if (Bad()) return nullptr;
  return Open(path, O_RDWR, mode != 0, 0);
}

rio_file* posix_dir::OpenIO(i_dir::iterator* entry, uint8_t mode) {
  std::string path = GetPath(entry);
  if (Bad()) return nullptr;
  return Open(path, O_RDWR, mode != 0, 0);
}

rio_file* posix_dir::OpenIO(const file_identifier* id, uint8_t mode) {
  std::string path = GetPath(id);
  if (Bad()) return nullptr;
  return Open(path, O_RDWR, mode != 0, 0);
}

rio_file* posix_dir::Create(const char16_t* name, uint8_t mode, const access_rights* access) {
  std::string path;
  if (!JoinName(name, path)) {
    RefuseName("Create", kFileCreateError);
    return nullptr;
  }
  // The mask keeps the permission, set-id and sticky bits and drops file type bits: 0100644
  // becomes 0644. The process umask still applies to the result.
  mode_t permissions = access != nullptr ? static_cast<mode_t>(access->UnixMode & 07777) : 0644;
  posix_file* file = Open(path, O_RDWR | O_CREAT | O_TRUNC, mode != 0, permissions);
  // An open failure is reported as a create failure with the original error as its cause. Other
  // codes from Open pass through unchanged.
  if (LastError().Code() == kFileOpenError) {
    Common::Error error = MakeFileCodeError(DIR_SITE("Create"), kFileCreateError);
    error.SetCause(TakeLastError());
    SetLastError(error);
  }
  return file;
}

// ---- opening directories ----

posix_dir* posix_dir::OpenDir(const char16_t* name) {
  std::string path = GetPath(name);
  if (Bad()) return nullptr;
  return new posix_dir(path);
}

posix_dir* posix_dir::OpenDir(i_dir::iterator* entry) {
  std::string path = GetPath(entry);
  if (Bad()) return nullptr;
  return new posix_dir(path);
}

posix_dir* posix_dir::OpenDir(const file_identifier* id) {
  std::string path = GetPath(id);
  if (Bad()) return nullptr;
  return new posix_dir(path);
}

// Normalization drops ".", so the new object has the same path. The watch is not carried over.
posix_dir* posix_dir::Duplicate() { return OpenDir(u"."); }

// Splits at the last slash: for "a/b/c.txt" it opens "a/b/" and moves *path on to "c.txt". Without
// a slash, or when opening fails, *path is left as it was.
posix_dir* posix_dir::OpenDirOfPath(const char16_t** path) {
  const char16_t* text = *path;
  const char16_t* last_slash = nullptr;
  for (const char16_t* p = text; *p != 0; ++p)
    if (*p == u'/') last_slash = p;
  if (last_slash == nullptr) return OpenDir(u".");
  // The slash is kept for the sake of "/x": the directory part is then "/", whereas an empty
  // string would mean this directory.
  std::u16string directory(text, static_cast<size_t>(last_slash - text) + 1);
  posix_dir* result = OpenDir(directory.c_str());
  if (result != nullptr) *path = last_slash + 1;
  return result;
}

posix_dir* posix_dir::OpenSpecialDir(uint32_t id) {
  switch (id) {
    case kSpecialDirVarLib: return new posix_dir("/var/lib");
    case kSpecialDirHome:
    case kSpecialDirHome2: {
      const char* home = std::getenv("HOME");
      // A posix_dir needs an absolute path, so a relative HOME is refused like an unset one.
      if (home == nullptr || home[0] != '/') {
        SetDirError(DIR_SITE("OpenSpecialDir"), kFileOpenError);
        return nullptr;
      }
      return new posix_dir(home);
    }
    case kSpecialDirTemp: return new posix_dir("/tmp");
    case kSpecialDirLog: return new posix_dir("/var/log");
    default:
      SetDirError(DIR_SITE("OpenSpecialDir"), kFileNotSupported);
      return nullptr;
  }
}

// ---- iterators ----

i_dir::iterator* posix_dir::NewIterator(const std::string& path, DIR* stream) {
  return new iterator(path, stream);
}

i_dir::iterator* posix_dir::NewSelfIterator(const std::string& path) { return new self_iterator(path); }

i_dir::iterator* posix_dir::GetIterator() {
  DIR* stream = opendir(path_.c_str());
  if (stream == nullptr) {
    SetLastError(MakeFileError(DIR_SITE("GetIterator"), kFileOpenError, path_.c_str()));
    return nullptr;
  }
  // The open stream passes to the new iterator; nothing here closes it.
  i_dir::iterator* result = NewIterator(path_, stream);
  SetLastError(Common::Error());
  return result;
}

namespace {

// Hands the single-entry iterator's outcome to the directory.
i_dir::iterator* KeepIfGood(posix_dir& dir, i_dir::iterator* it) {
  // The error is copied first because a bad iterator is deleted next. This function takes over the
  // iterator and returns it to the caller only when it is good.
  dir.SetLastError(it->LastError());
  if (it->Bad()) {
    delete it;
    return nullptr;
  }
  return it;
}

}  // namespace

i_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
  std::string path;
  // An empty name is accepted and gives an iterator on the directory itself, as GetSelfIterator
  // does.
  if (!JoinName(name, path) || path.empty()) {
    SetDirError(DIR_SITE("GetIterator"), kFileOpenError);
    return nullptr;
  }
  return KeepIfGood(*this, NewSelfIterator(path));
}

i_dir::iterator* posix_dir::GetIterator(const file_identifier* id) {
  auto* posix_id = dynamic_cast<const the_identifier*>(id);
  if (posix_id == nullptr || posix_id->RawName() == nullptr) {
    SetDirError(DIR_SITE("GetIterator"), kFileOpenError);
    return nullptr;
  }
  // Unlike GetPath with an identifier, this appends the raw name as it stands, with no
  // normalization.
  return KeepIfGood(*this, NewSelfIterator(ParentPrefix(path_) + posix_id->RawName()));
}

i_dir::iterator* posix_dir::GetSelfIterator() { return KeepIfGood(*this, NewSelfIterator(path_)); }

// ---- queries ----

const char16_t* posix_dir::GetPath() {
  // Converted on first use and then kept; path_ is const, so the text cannot go stale. The result
  // ends in a slash, "/tmp" giving "/tmp/", and the pointer belongs to this object.
  if (path_text_.empty()) path_text_ = FsNameToUnicode(ParentPrefix(path_));
  return path_text_.c_str();
}

// Returns 0 for the same path, 1 when other lies below this directory, and 2 for anything else,
// including when this directory lies below other.
int posix_dir::CompareLocation(i_dir* other) {
  auto* o = dynamic_cast<posix_dir*>(other);
  if (o == nullptr) return 2;
  if (o == this) return 0;
  const std::string& mine = path_;
  const std::string& theirs = o->path_;
  size_t n = mine.size();
  size_t m = theirs.size();
  // A shared prefix must end at a component boundary. From "/a", "/a/b" is below because a slash
  // follows the prefix, but "/ab" is not. For the root the prefix itself ends in the slash, which
  // the theirs[n - 1] test covers.
  if (m >= n && theirs.compare(0, n, mine) == 0 &&
      (m == n || n == 0 || theirs[n - 1] == '/' || theirs[n] == '/'))
    return m == n ? 0 : 1;
  return 2;
}

int posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  auto* x = dynamic_cast<const the_identifier*>(a);
  auto* y = dynamic_cast<const the_identifier*>(b);
  // Null and foreign identifiers count as the empty name, so two of them compare equal. Other
  // names are ordered by their raw bytes.
  const char* rx = x != nullptr && x->RawName() != nullptr ? x->RawName() : "";
  const char* ry = y != nullptr && y->RawName() != nullptr ? y->RawName() : "";
  return std::strcmp(rx, ry);
}

void posix_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // Zeroed first, so the three results are defined when a failure returns early.
  total = free = available = 0;
  struct statfs64 info;
  if (statfs64(path_.c_str(), &info) == -1) {
    SetLastError(MakeFileError(DIR_SITE("GetDriveSize"), kFileReadError, path_.c_str()));
    return;
  }
  // A zero block size would make the sizes zero and look like a full disk, so it is reported as a
  // read error.
  if (info.f_bsize == 0) {
    SetLastError(MakeFilePathError(DIR_SITE("GetDriveSize"), kFileReadError, path_.c_str()));
    return;
  }
  int64_t block = static_cast<int32_t>(info.f_bsize);
  total = static_cast<uint64_t>(block) * info.f_blocks;
  free = static_cast<uint64_t>(block) * info.f_bfree;
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree includes, so
  // available can be smaller than free.
  available = static_cast<uint64_t>(block) * info.f_bavail;
  SetLastError(Common::Error());
}

// ---- changing entries ----

void posix_dir::Remove(const char16_t* name) {
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("Remove", kFileDeleteError);
  // unlink removes a symbolic link itself, not its target. Directories need RemoveDir.
  if (unlink(path.c_str()) == -1)
    SetLastError(MakeFileError(DIR_SITE("Remove"), kFileDeleteError, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::Rename(const char16_t* from, const char16_t* to) {
  std::string from_path, to_path;
  if (!JoinName(from, from_path) || !JoinName(to, to_path) || from_path.empty() || to_path.empty())
    return RefuseName("Rename", kFileRenameError);
  // An existing file at the new name is replaced without notice, and a move to another file system
  // fails, since rename does not copy.
  if (rename(from_path.c_str(), to_path.c_str()) == -1)
    SetLastError(MakeFileError(DIR_SITE("Rename"), kFileRenameError, from_path.c_str(), to_path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::CreateDir(const char16_t* name, const access_rights* access) {
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("CreateDir", kFileCreateError);
  // As in Create, the umask still narrows these bits; 0755 applies when no rights are given.
  mode_t mode = access != nullptr ? static_cast<mode_t>(access->UnixMode & 07777) : 0755;
  if (mkdir(path.c_str(), mode) == -1)
    SetLastError(MakeFileError(DIR_SITE("CreateDir"), kFileCreateError, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::RemoveDir(const char16_t* name) {
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("RemoveDir", kFileDeleteError);
  // rmdir accepts only an empty directory. With an empty name it is this directory that goes,
  // while the object keeps its path.
  if (rmdir(path.c_str()) == -1)
    SetLastError(MakeFileError(DIR_SITE("RemoveDir"), kFileDeleteError, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid) {
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("SetUnixOwner", kFileOpenError);
  // lchown changes a link itself and not its target. An id of 0xFFFFFFFF leaves that owner or
  // group as it is.
  if (lchown(path.c_str(), uid, gid) == -1)
    SetLastError(MakeFileError(DIR_SITE("SetUnixOwner"), kFileAccessDenied, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::SetUnixPermissions(const char16_t* name, uint32_t mode) {
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("SetUnixPermissions", kFileOpenError);
  struct stat64 st;
  // lstat64 is needed here because stat64 would follow the link and hide it from the test below.
  if (lstat64(path.c_str(), &st) == -1) {
    SetLastError(MakeFileError(DIR_SITE("SetUnixPermissions"), kFileReadError, path.c_str()));
    return;
  }
  // chmod would change the link's target.
  if (S_ISLNK(st.st_mode)) {
    SetDirError(DIR_SITE("SetUnixPermissions"), kFileNotSupported);
    return;
  }
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) == -1)
    SetLastError(MakeFileError(DIR_SITE("SetUnixPermissions"), kFileAccessDenied, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::SetAccessRights(const char16_t* name, const access_rights* access) {
  if (access == nullptr) {
    Common::SafeAssertFailed("Access", kPosixFileModule.path, 3000 + __LINE__);
    SetDirError(DIR_SITE("SetAccessRights"), kFileNotSupported);
    return;
  }
  // The name is checked there, so the last error comes from that call.
  SetUnixPermissions(name, access->UnixMode);
}

void posix_dir::CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major_number,
                                 uint32_t minor_number) {
  mode_t type_bits;
  switch (type) {
    case kEntryRegular: type_bits = S_IFREG; break;
    case kEntryCharDevice: type_bits = S_IFCHR; break;
    case kEntryBlockDevice: type_bits = S_IFBLK; break;
    case kEntryFifo: type_bits = S_IFIFO; break;
    case kEntrySocket: type_bits = S_IFSOCK; break;
    default: return RefuseName("CreateDeviceNode", kFileCreateError);
  }
  std::string path;
  if (!JoinName(name, path) || path.empty()) return RefuseName("CreateDeviceNode", kFileCreateError);
  // The type argument wins over type bits in mode: a fifo with mode 0100644 is made as 0010644.
  // The device numbers matter only to character and block devices.
  mode_t full = (static_cast<mode_t>(mode) & ~S_IFMT) | type_bits;
  if (mknod(path.c_str(), full, makedev(major_number, minor_number)) == -1)
    SetLastError(MakeFileError(DIR_SITE("CreateDeviceNode"), kFileCreateError, path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* existing) {
  std::string new_path, existing_path;
  if (!JoinName(name, new_path) || !JoinName(existing, existing_path) || new_path.empty() ||
      existing_path.empty())
    return RefuseName("CreateHardLink", kFileCreateError);
  // The system call takes the existing path first, the reverse of this method's parameters. On
  // Linux an existing symbolic link is itself linked, not its target.
  if (link(existing_path.c_str(), new_path.c_str()) == -1)
    SetLastError(MakeFileError(DIR_SITE("CreateHardLink"), kFileCreateError, new_path.c_str(),
                               existing_path.c_str()));
  else
    SetLastError(Common::Error());
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target) {
  std::string new_path;
  if (!JoinName(name, new_path) || new_path.empty()) return RefuseName("CreateSymLink", kFileCreateError);
  // The target is stored as given, neither joined nor normalized, because a relative target such
  // as "../x" is resolved from the link's own directory. It need not exist.
  std::string target_text = target != nullptr ? UnicodeToFsName(target) : std::string();
  if (target_text.empty()) return RefuseName("CreateSymLink", kFileCreateError);
  if (symlink(target_text.c_str(), new_path.c_str()) == -1)
    SetLastError(MakeFileError(DIR_SITE("CreateSymLink"), kFileCreateError, new_path.c_str(),
                               target_text.c_str()));
  else
    SetLastError(Common::Error());
}

// ---- requests ----

void posix_dir::IOCTL(void* request) {
  // Request structures begin with their code, so it can be read before the actual type is known.
  uint32_t code = static_cast<ioctl_request*>(request)->Code;
  switch (code) {
    case kIoctlSetEntryTimes: {
      auto* r = static_cast<entry_times_request*>(request);
      std::string path;
      if (!JoinName(r->Name, path) || path.empty()) return RefuseName("IOCTL", kFileReadError);
      struct stat64 st;
      if (lstat64(path.c_str(), &st) == -1) {
        SetLastError(MakeFileError(DIR_SITE("IOCTL"), kFileReadError, path.c_str()));
        return;
      }
      // utimes follows links and would change the target's times, so links are refused as in
      // SetUnixPermissions.
      if (S_ISLNK(st.st_mode)) {
        SetDirError(DIR_SITE("IOCTL"), kFileNotSupported);
        return;
      }
      // utimes expects the access time first and the modification time second.
      timeval times[2] = {ToTimeval(r->AccessTime), ToTimeval(r->WriteTime)};
      if (utimes(path.c_str(), times) == -1)
        SetDirError(DIR_SITE("IOCTL"), kFileWriteError);
      else
        SetLastError(Common::Error());
      return;
    }
    case kIoctlGetSymbolicPath: {
      auto* r = static_cast<symbolic_path_request*>(request);
      // Looks for the nearest existing ancestor, so the device can be told even for a directory
      // that does not exist yet.
      std::string probe = ParentPrefix(path_);
      struct stat64 st;
      for (;;) {
        if (stat64(probe.c_str(), &st) == 0) break;
        // Only a missing component is a reason to climb; other errors end the search. The size
        // test also keeps the subtraction below from wrapping around once the root is reached.
        if ((errno != ENOENT && errno != ENOTDIR) || probe.size() < 3) {
          SetDirError(DIR_SITE("IOCTL"), kFileNotSupported);
          return;
        }
        // Starting three from the end skips the trailing slash and at least one character of the
        // last component. "/a/b/" has length 5, the search from index 2 finds the slash there, and
        // the probe becomes "/a/".
        size_t slash = probe.rfind('/', probe.size() - 3);
        if (slash == std::string::npos) {
          SetDirError(DIR_SITE("IOCTL"), kFileNotSupported);
          return;
        }
        probe.resize(slash + 1);
      }
      r->Major = major(st.st_dev);
      r->Minor = minor(st.st_dev);
      // The full path is returned even when the device numbers come from an ancestor. The text
      // belongs to this object, so it must not be used after the object is gone.
      r->Path = GetPath();
      SetLastError(Common::Error());
      return;
    }
    case kIoctlGetFileSystemType: {
      auto* r = static_cast<file_system_type_request*>(request);
      struct statfs64 info;
      std::string path = ParentPrefix(path_);
      if (statfs64(path.c_str(), &info) == -1) {
        SetLastError(MakeFileError(DIR_SITE("IOCTL"), kFileNotSupported, path.c_str()));
        return;
      }
      const char* name = LinuxEx::GetFileSystemTypeName(static_cast<uint32_t>(info.f_type));
      size_t i = 0;
      // Stops one short of the array to leave room for the terminator, so at most 63 characters
      // are kept. ASCII lower case is raised: "ext4" becomes "EXT4".
      for (; name[i] != 0 && i + 1 < sizeof(r->Name) / sizeof(r->Name[0]); ++i) {
        char c = name[i];
        r->Name[i] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      }
      r->Name[i] = 0;
      SetLastError(Common::Error());
      return;
    }
    case kIoctlBackup:
      // The backup and restore hooks return their error instead of setting it, so it is stored
      // here.
      SetLastError(PosixBackupFile(*this, request));
      return;
    case kIoctlRestore:
      SetLastError(PosixRestoreFile(*this, request));
      return;
    default:
      // Codes not handled here go to the base class, which then decides the outcome.
      rio_dir::IOCTL(request);
  }
}
