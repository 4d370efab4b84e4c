// The resource root and the localized ways into it: opening members by
// language, reading whole members, the archive's language list, and the
// catalogue reader through which the message catalogue gets its files.
#include "core/common/resource/resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/common/diagnostics.h"
#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/si_file_wrapper.h"
#include "core/common/utf8_codec.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zip_file.h"

namespace Common {

namespace {

// Looked up only so that the message catalogue gets loaded; OpenResourceRoot throws the text away.
constexpr MessageId kOpenFileErrorMessage = 2251;  // "Error occurred while opening the file."

// Owned here and lent to callers, who must not delete it. Null means not opened yet or that
// earlier attempts failed, so GetResourceRoot tries again on the next call.
std::atomic<si_dir*> g_root{nullptr};
std::atomic<bool> g_root_exit_registered{false};

// The exchange empties the pointer before the delete, so a second run would delete null.
void ReleaseRootAtExit() { delete g_root.exchange(nullptr); }

// The executable path with its extension replaced by ".dat": the extension
// runs from the last '.' after the last '/', unless that '.' opens the path.
std::u16string DataFilePath(const std::u16string& path) {
  // For "/opt/app.d/tool" the last '.' is at 8 and the last '/' at 10, so the dot belongs to a
  // directory and the result is "/opt/app.d/tool.dat". "/opt/setup.bin" gives "/opt/setup.dat".
  size_t slash = path.rfind(u'/');
  size_t dot = path.rfind(u'.');
  bool has_extension = dot != std::u16string::npos && dot != 0 &&
                       (slash == std::u16string::npos || dot > slash);
  return (has_extension ? path.substr(0, dot) : path) + u".dat";
}

// A data file replaces the resources that run as root (keys, certificates,
// libraries), so one that someone else could have planted is not used.
bool DataFileIsTrusted(si_file* file, const std::u16string& path) {
  // The open descriptor is examined, not the path, so the answer is about the very file that will
  // be read.
  auto* posix = dynamic_cast<posix_file*>(file);
  struct stat info;
  const char* reason = nullptr;
  // This test has to come first: the ones after it read info, which holds values only once fstat
  // has succeeded. Mode 0644 gets through the last test, 0664 and 0646 do not.
  if (posix == nullptr || fstat(posix->Descriptor(), &info) != 0)
    reason = "cannot be examined";
  else if (!S_ISREG(info.st_mode))
    reason = "is not a regular file";
  else if (info.st_uid != 0 && info.st_uid != geteuid())
    reason = "is owned by another user";
  else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    reason = "is writable by group or others";
  if (reason == nullptr) return true;
  std::fprintf(stderr, "Ignoring resource data file %s: it %s.\n",
               UnicodeToFsName(path.c_str()).c_str(), reason);
  return false;
}

// Needs a root that is not null; the callers check it. The caller owns the returned member.
si_file* OpenMember(si_dir* root, const std::string& path) {
  std::u16string name;
  Utf8ToUtf16(path.c_str(), static_cast<std::ptrdiff_t>(path.size()), name);
  return root->OpenI(name.c_str(), 0);
}

// Cuts the name to fit and always terminates it: "de" in a buffer of two bytes becomes "d". A null
// or empty buffer means that the caller does not want the name.
void CopyLanguage(char* buffer, size_t size, const std::string& language) {
  if (buffer == nullptr || size == 0) return;
  size_t n = std::min(language.size(), size - 1);
  std::memcpy(buffer, language.data(), n);
  buffer[n] = 0;
}

// The whole member, read with one call; false when it cannot be read
// completely.
bool ReadWholeMember(si_file& member, std::vector<unsigned char>& data) {
  // Size() can itself put a member in error, so Bad() is asked after it. The upper limit comes
  // from Read, which takes a 32-bit count.
  uint64_t size = member.Size();
  if (member.Bad() || size > UINT32_MAX) return false;
  data.resize(static_cast<size_t>(size));
  // An empty member counts as read completely, without a call to Read.
  if (size == 0) return true;
  uint32_t done = 0;
  member.Read(data.data(), static_cast<uint32_t>(size), done);
  return !member.Bad() && done == size;
}

// The catalogue's way into the archive.
bool ReadCatalogMember(const char* member_name, std::vector<unsigned char>* data,
                       std::string* language) {
  si_dir* root = GetResourceRoot();
  if (root == nullptr) return false;
  char used[16];
  std::unique_ptr<si_file> member(OpenLocalizedResource(root, member_name, used, sizeof used));
  if (!member) return false;
  if (language != nullptr) *language = used;
  // The result tells whether the member was found, not whether it could be read: after a failed
  // read it is still true, with empty data.
  if (data != nullptr && !ReadWholeMember(*member, *data)) data->clear();
  return true;
}

// Installed as soon as this library is part of the program, before main.
const bool g_catalog_reader_installed = [] {
  SetCatalogResourceReader(CatalogResourceReader{&ReadCatalogMember});
  return true;
}();

}  // namespace

// The caller owns the archive returned. The result is null for a null path, when neither file
// opens, or when the file gives no archive.
si_dir* OpenResourceRoot(const char16_t* path) {
  if (path == nullptr) {
    // Brings up the message catalogue first; its load comes back here with
    // the executable's path.
    (void)GetMessageText(kOpenFileErrorMessage);
    return nullptr;
  }
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  if (!cwd) return nullptr;
  const std::u16string data_path = DataFilePath(path);
  si_file* file = cwd->OpenI(data_path.c_str(), 1);
  if (file != nullptr && !DataFileIsTrusted(file, data_path)) {
    delete file;
    file = nullptr;
  }
  // A refused data file is treated like a missing one: the file at path itself is opened instead.
  if (file == nullptr) file = cwd->OpenI(path, 1);
  if (file == nullptr) return nullptr;
  auto* random_access = dynamic_cast<ri_file*>(file);
  if (random_access == nullptr) {
    delete file;
    return nullptr;
  }
  return OpenZipFile(random_access);
}

si_dir* GetResourceRoot() {
  // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
  // the finished archive behind it.
  if (si_dir* root = g_root.load(std::memory_order_acquire)) return root;
  (void)OpenResourceRoot(nullptr);
  // Loading the catalogue can come back through ReadCatalogMember and publish the root, so look
  // again before opening a second one.
  if (si_dir* root = g_root.load(std::memory_order_acquire)) return root;

  const std::u16string path = GetExecutablePathW();
  si_dir* fresh = path.empty() ? nullptr : OpenResourceRoot(path.c_str());
  if (fresh == nullptr) return nullptr;
  si_dir* expected = nullptr;
  // When two threads get here, one publishes its archive. For the other the exchange fails and
  // puts the published pointer in expected, so it drops its own copy and returns that one.
  if (!g_root.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return expected;
  }
  if (!g_root_exit_registered.exchange(true)) std::atexit(&ReleaseRootAtExit);
  return fresh;
}

// Tries one place only, with no fallback: "en" is the root itself, "de" is "de/" plus the name. A
// null or empty language finds nothing.
si_file* OpenLanguageFile(si_dir* root, const char* name, const char* language) {
  if (root == nullptr || language == nullptr || language[0] == 0) return nullptr;
  if (std::strcmp(language, "en") == 0) return OpenMember(root, name);
  return OpenMember(root, std::string(language) + "/" + name);
}

// The first hit in list order wins. With the list "zh_TW", "zh" and a member present as
// "zh/only.txt" and "only.txt", the one in "zh" is opened and "zh" is reported.
si_file* OpenLocalizedResource(si_dir* root, const char* name, char* language, size_t size) {
  if (root == nullptr) return nullptr;
  for (const std::string& candidate : GetLanguageList()) {
    if (si_file* member = OpenLanguageFile(root, name, candidate.c_str())) {
      CopyLanguage(language, size, candidate);
      return member;
    }
  }
  // Written before the member is opened, so the buffer says "en" even when the result is null.
  CopyLanguage(language, size, "en");
  return OpenMember(root, name);
}

// A given language is taken exactly, without fallback; null follows the language list.
si_file* OpenResourceMember(si_dir* root, const char* name, const char* language) {
  if (root == nullptr) return nullptr;
  if (language != nullptr) return OpenLanguageFile(root, name, language);
  return OpenLocalizedResource(root, name, nullptr, 0);
}

bool ProbeResourceLanguage(si_dir* root, const char* name, char* language, size_t size) {
  std::unique_ptr<si_file> member(OpenLocalizedResource(root, name, language, size));
  return member != nullptr;
}

si_file* OpenResourceFile(const char* name) {
  si_file* member = OpenLocalizedResource(GetResourceRoot(), name, nullptr, 0);
  if (member == nullptr) return nullptr;
  // The wrapper owns the member from here on. The allocation does not throw, so a failure leaves
  // the member to be deleted by the next line.
  SIFileWrapper* wrapper = new (std::nothrow) SIFileWrapper(member);
  if (wrapper == nullptr) delete member;
  return wrapper;
}

si_file* OpenResourceFile(const char16_t* name) {
  std::string narrow;
  // Keeps the low byte of each unit, so names have to be ASCII. A null name becomes an empty one.
  for (const char16_t* p = name; p != nullptr && *p != 0; ++p)
    narrow.push_back(static_cast<char>(*p & 0xFF));
  return OpenResourceFile(narrow.c_str());
}

// The caller releases the result with delete[]. An empty member gives null just like a missing
// one, and size is written only on success.
unsigned char* ReadResourceFile(const char* name, size_t* size) {
  std::unique_ptr<si_file> member(OpenResourceMember(GetResourceRoot(), name, nullptr));
  if (!member) return nullptr;
  uint64_t length = member->Size();
  if (member->Bad() || length == 0 || length > UINT32_MAX) return nullptr;
  unsigned char* data = new (std::nothrow) unsigned char[length];
  if (data == nullptr) return nullptr;
  member->i_file::Read(data, static_cast<uint32_t>(length));
  if (member->Bad()) {
    delete[] data;
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<size_t>(length);
  return data;
}

std::vector<std::string> GetAvailableLanguages() {
  std::vector<std::string> languages;
  size_t size = 0;
  std::unique_ptr<unsigned char[]> data(ReadResourceFile("locales", &size));
  // The text is split as it stands: a space or a final line break in the member would become part
  // of a name.
  if (data) SplitCommaList(std::string(reinterpret_cast<const char*>(data.get()), size), ',', languages);
  return languages;
}

// Adds to out without clearing it. There is always one piece more than there are separators, so an
// empty text adds one empty piece.
void SplitCommaList(const std::string& text, char separator, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace Common
