/*
 * Works out the directories the installer uses and finds the uninstallers of installed products.
 * Brand and product family names come from string resources, with built-in fallbacks, and the
 * family directory lies inside the brand directory. Both paths are built on first use and kept for
 * the life of the process, whereas the temporary directory is read from the options at each call.
 */
#include "linux_install/paths/paths.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/common/resource/resource.h"
#include "linux_install/options/options.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Unreadable is kept apart from no entry so that the search can tell its caller the result may be
// incomplete.
enum class Listing { kHasEntry, kNoEntry, kUnreadable };

// Whether the directory can be listed and holds an entry `name`.
Listing ListsEntry(const std::string& path, const char* name) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return Listing::kUnreadable;
  while (dirent* entry = ::readdir(dir.get()))
    if (std::strcmp(entry->d_name, name) == 0) return Listing::kHasEntry;
  return Listing::kNoEntry;
}

}  // namespace

std::string NarrowResourceString(const char* key, const char* fallback) {
  const char16_t* value = Common::LookupResourceXmlString(key);
  if (!value) return fallback;
  std::string text;
  // Keeps the low byte of each unit: U+00E9 becomes the byte E9, and a character above U+00FF does
  // not survive.
  for (const char16_t* p = value; *p; ++p) text += static_cast<char>(*p);
  return text;
}

const std::string& GetBrandLibDir() {
  static const std::string dir = "/usr/lib/" + NarrowResourceString("brand_name", "Corvane");
  return dir;
}

std::string GetSystemLibsDir() { return GetBrandLibDir() + "/system_libs/5.3.0"; }

const std::string& GetProductFamilyDir() {
  static const std::string dir =
      GetBrandLibDir() + "/" + NarrowResourceString("product_family_short_name", "Quillstream");
  return dir;
}

std::string GetDmsRoleFileName() {
  const std::string& family = GetProductFamilyDir();
  return family.empty() ? std::string() : family + "/role_is_dms";
}

std::string GetTempDir() { return g_options.tmp_dir ? g_options.tmp_dir : "/var/tmp"; }

std::string MakeTempPath(const std::string& name) { return GetTempDir() + "/" + name; }

bool FindInstalledUninstallDirs(std::vector<std::string>& dirs) {
  const std::string& brand = GetBrandLibDir();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(brand.c_str()));
  // A brand directory that does not exist means nothing is installed, which is a complete answer;
  // other failures return false.
  if (!dir) return errno == ENOENT;
  bool complete = true;
  while (dirent* entry = ::readdir(dir.get())) {
    // Skips "." and ".." along with hidden entries.
    if (entry->d_name[0] == '.') continue;
    std::string product = brand + "/" + entry->d_name;
    struct stat info;
    // stat follows symbolic links, so a link to a product directory counts as one.
    if (::stat(product.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // A product directory we may not list is passed over; the products
    // after it still count.
    Listing listing = ListsEntry(product, "uninstall");
    if (listing == Listing::kUnreadable) complete = false;
    // The directory is added only if it holds an `uninstall` that this user may execute. Results
    // are appended to `dirs` in readdir order, which is not sorted.
    if (listing == Listing::kHasEntry &&
        ::access((product + "/uninstall/uninstall").c_str(), X_OK) == 0)
      dirs.push_back(product + "/uninstall");
  }
  return complete;
}
