// Taking a data file out of the resource archive or the package bundle.
#include <fcntl.h>

#include <memory>

#include "core/common/resource/resource.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zip_file.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/data_files/data_files_messages.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "processor/utils/file_copy.h"

namespace {

// Member names come from the bundle's own listing: one that climbs out of
// the directory ("../x.rpm") or into another would be written elsewhere,
// as root.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The member in the package bundle, or null when there is no bundle, it
// does not open, holds no archive or lacks the member. A shell-wrapped
// bundle is verified first (and throws when it fails).
si_file* OpenBundleMember(posix_dir& current, const std::string& member) {
  if (g_options.packages_bundle == nullptr) return nullptr;
  const std::string bundle_path = g_options.packages_bundle;
  std::unique_ptr<si_file> opened(current.OpenI(FsNameToUnicode(bundle_path).c_str(), 0));
  auto* bundle = dynamic_cast<ri_file*>(opened.get());
  if (bundle == nullptr) return nullptr;
  CheckInstallerData(*bundle, bundle_path);
  std::unique_ptr<si_dir> archive(OpenZipFile(static_cast<ri_file*>(opened.release())));
  if (!archive) return nullptr;
  return archive->OpenI(FsNameToUnicode(member).c_str(), 0);
}

}  // namespace

void CopyStreamToFile(o_file& destination, i_file& source) {
  if (!Processor::CopyFile(destination, source, nullptr, nullptr, nullptr, nullptr))
    throw FatalError(Common::GetMessageTextW(kMessageCopyError), GetTempDir().c_str());
}

ExtractedDataFile ExtractDataFile(const std::string& directory, const std::string& member,
                                  const std::optional<std::string>& target) {
  const std::string& name = target ? *target : member;
  if (!IsPlainName(member) || !IsPlainName(name))
    throw FatalError(Common::GetMessageTextW(kMessageInvalidContent),
                     g_options.packages_bundle != nullptr ? g_options.packages_bundle : member.c_str());

  std::unique_ptr<posix_dir> current(CreatePosixDir());
  std::unique_ptr<posix_dir> into(current->OpenDir(FsNameToUnicode(directory).c_str()));
  if (!into) throw FatalError(Common::GetMessageTextW(kMessageOpenDirError), directory.c_str());
  const std::string destination = directory + "/" + name;

  std::unique_ptr<si_file> source(Common::OpenResourceFile(member.c_str()));
  if (!source) source.reset(OpenBundleMember(*current, member));
  if (!source) throw NoResourceError(Common::GetMessageTextW(kMessageNotFound), member.c_str());

  // Whatever stands at the destination goes (a link itself, never its
  // target), and the new file must be ours alone.
  const std::u16string wide_name = FsNameToUnicode(name);
  into->Remove(wide_name.c_str());
  std::unique_ptr<posix_file> output(
      into->Open(destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, false, 0644));
  if (!output) throw FatalError(Common::GetMessageTextW(kMessageCreateError), destination.c_str());
  try {
    CopyStreamToFile(*output, *source);
  } catch (...) {
    output.reset();
    into->Remove(wide_name.c_str());
    throw;
  }
  return ExtractedDataFile(destination);
}
