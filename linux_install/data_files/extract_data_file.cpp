// Taking a data file out of the resource archive or the package bundle.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <cstring>
#include <memory>

#include "core/common/resource/resource.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/data_files/data_files_messages.h"
#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "processor/utils/file_copy.h"

namespace {

constexpr unsigned char kRpmLead[] = {0xED, 0xAB, 0xEE, 0xDB};

// Member names come from the bundle's own listing: one that climbs out of
// the directory ("../x.rpm") or into another would be written elsewhere,
// as root.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A member that goes to rpm: rpm reads any other file as a manifest and
// opens the paths listed in it.
bool IsPackageName(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'r' && (tail[2] | 0x20) == 'p' && (tail[3] | 0x20) == 'm';
}

[[noreturn]] void ThrowCopyError() {
  throw FatalError(Common::GetMessageTextW(kMessageCopyError), GetTempDir().c_str());
}

[[noreturn]] void ThrowDamaged(const DataFileOrigin& origin) {
  throw FatalError(Common::GetMessageTextW(kMessageMemberDamaged), origin.bundle.c_str(),
                   PrintableMemberName(origin.member).c_str());
}

// A member is written whole or not at all: one larger than the space left
// (a small archive can inflate to gigabytes) is refused before a byte is
// written. The size is the declared one, which the reader holds the member
// to.
void CheckFreeSpace(const std::string& directory, uint64_t size) {
  struct statvfs space {};
  if (::statvfs(directory.c_str(), &space) != 0) return;
  const unsigned __int128 available = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
  if (size > available) ThrowCopyError();
}

// Copies the first bytes of a package member, which must be the RPM lead.
void CopyRpmLead(o_file& destination, i_file& source, const DataFileOrigin& origin) {
  unsigned char lead[sizeof kRpmLead];
  uint32_t got = 0;
  while (got < sizeof lead) {
    uint32_t done = 0;
    source.Read(lead + got, sizeof lead - got, done);
    if (source.Bad()) ThrowDamaged(origin);
    if (done == 0) break;
    got += done;
  }
  if (got < sizeof lead || std::memcmp(lead, kRpmLead, sizeof lead) != 0)
    throw FatalError(Common::GetMessageTextW(kMessageMemberNotRpm), origin.bundle.c_str(),
                     PrintableMemberName(origin.member).c_str());
  uint32_t written = 0;
  destination.Write(lead, got, written);
  if (written < got || destination.Bad()) ThrowCopyError();
}

}  // namespace

void CopyStreamToFile(o_file& destination, i_file& source, const DataFileOrigin* origin) {
  if (Processor::CopyFile(destination, source, nullptr, nullptr, nullptr, nullptr)) return;
  // A member that fails its CRC or ends early is damage, not a full disk.
  if (origin != nullptr && source.Bad()) ThrowDamaged(*origin);
  ThrowCopyError();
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
  std::optional<DataFileOrigin> origin;
  if (!source) {
    if (std::unique_ptr<si_dir> bundle = OpenPackageBundle()) {
      source.reset(bundle->OpenI(FsNameToUnicode(member).c_str(), 0));
      if (source) origin = DataFileOrigin{g_options.packages_bundle, member};
    }
  }
  if (!source) throw NoResourceError(Common::GetMessageTextW(kMessageNotFound), member.c_str());
  if (origin) CheckFreeSpace(directory, source->Size());

  // Whatever stands at the destination goes (a link itself, never its
  // target), and the new file must be ours alone.
  const std::u16string wide_name = FsNameToUnicode(name);
  into->Remove(wide_name.c_str());
  std::unique_ptr<posix_file> output(
      into->Open(destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, false, 0644));
  if (!output) throw FatalError(Common::GetMessageTextW(kMessageCreateError), destination.c_str());
  try {
    if (origin && IsPackageName(member)) CopyRpmLead(*output, *source, *origin);
    CopyStreamToFile(*output, *source, origin ? &*origin : nullptr);
  } catch (...) {
    output.reset();
    into->Remove(wide_name.c_str());
    throw;
  }
  return ExtractedDataFile(destination);
}
