// The package bundle, opened once per process and path: through the
// descriptor that was checked, and within the bytes its digest covers.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/file/file_window.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/data_files/data_files_messages.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"

namespace {

// The archives of the bundles opened so far, by the path they were given
// under; each holds its descriptor until exit.
class OpenedBundles {
 public:
  static OpenedBundles& Instance() {
    static OpenedBundles bundles;
    return bundles;
  }
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<si_dir>> archives;
};

std::string NarrowName(const std::u16string& name) {
  std::string bytes;
  for (char16_t unit : name) bytes += static_cast<char>(unit);
  return bytes;
}

std::unique_ptr<si_dir> OpenBundleArchive(const std::string& path) {
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<si_file> opened(current->OpenI(FsNameToUnicode(path).c_str(), 0));
  if (!opened) {
    if (ErrorChainHasCode(current->LastError(), kFileNotFound))
      throw FatalError(Common::GetMessageTextW(kMessageBundleMissing), path.c_str());
    throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());
  }
  auto* stream = dynamic_cast<ri_file*>(opened.get());
  if (stream == nullptr) throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());
  const std::optional<BundleDataPart> part = CheckInstallerData(*stream, path);
  opened.release();
  ri_file* source = stream;
  // The archive is looked for, and read, only where the digest vouches
  // for the bytes.
  if (part) source = OpenFileWindow(source, part->begin, part->end);
  if (source == nullptr) throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());

  bool damaged = false;
  std::unique_ptr<si_dir> archive(OpenZipFile(source, &damaged));
  if (!archive) {
    if (damaged || part) throw FatalError(Common::GetMessageTextW(kMessageArchiveDamaged), path.c_str());
    throw FatalError(Common::GetMessageTextW(kMessageNotABundle), path.c_str());
  }
  // Look-ups take the first of two such members, unzip and rpm's own
  // tools the last: the bundle would install what nobody inspected.
  if (std::optional<std::u16string> twice = FindDuplicateZipName(*archive))
    throw FatalError(Common::GetMessageTextW(kMessageMemberTwice), path.c_str(),
                     PrintableMemberName(NarrowName(*twice)).c_str());
  return archive;
}

}  // namespace

std::unique_ptr<si_dir> OpenPackageBundle() {
  if (g_options.packages_bundle == nullptr) return nullptr;
  const std::string path = g_options.packages_bundle;
  OpenedBundles& bundles = OpenedBundles::Instance();
  std::lock_guard<std::mutex> lock(bundles.mutex);
  auto found = bundles.archives.find(path);
  if (found == bundles.archives.end()) found = bundles.archives.emplace(path, OpenBundleArchive(path)).first;
  // A directory of its own for each caller, on the one archive.
  std::unique_ptr<i_dir> again(found->second->OpenDir(u"."));
  auto* archive = dynamic_cast<si_dir*>(again.get());
  if (archive == nullptr) throw FatalError(Common::GetMessageTextW(kMessageReadError), path.c_str());
  again.release();
  return std::unique_ptr<si_dir>(archive);
}

void ClosePackageBundles() {
  OpenedBundles& bundles = OpenedBundles::Instance();
  std::lock_guard<std::mutex> lock(bundles.mutex);
  bundles.archives.clear();
}
