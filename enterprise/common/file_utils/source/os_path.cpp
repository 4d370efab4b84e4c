/*
 * Looks a path up through the directory layer and returns its directory and name as that layer
 * spells them. StatFile opens the containing directory, checks the directory itself, then finds
 * the entry in it. The helpers throw the directory layer's own errors, and StatFile's handler
 * wraps them as the cause of one error that carries the path.
 */
#include "enterprise/common/file_utils/os_path.h"

#include <cstring>
#include <memory>

#include "core/common/message_catalog.h"
#include "core/file/unix/posix_dir.h"

namespace FileUtils {
namespace {

constexpr Common::ErrorModule kOsPathModule{0x48C1E7A2, 0x7D30B5C9,
                                            "enterprise/common/file_utils/source/os_path"};
constexpr Common::MessageId kCannotStatFileMessage = 1018;

// Slot 0 is the one SetParam(0) fills in StatFile; a name other than path gives null.
const char16_t* PathParam(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "path") == 0)
    return static_cast<const char16_t*>(record->Resolve(record->Slots()[0]));
  return nullptr;
}

std::string PathNames(const Common::ErrorRecord*) { return "path,$module"; }

const Common::ErrorRecordOps kStatFileErrorOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone,      Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, Common::ErrorOps::ModuleOnly, PathParam,
    PathNames};

// Throws the object's error when it has one.
void ThrowIfBad(file_object& object) {
  if (object.Bad()) throw object.TakeLastError();
}

std::unique_ptr<posix_dir> OpenContainingDir(const char16_t*& name) {
  std::unique_ptr<posix_dir> cwd(CreatePosixDir());
  // Moves name on to the last component, for example to tool in /bin/tool. A failure is recorded
  // on cwd, the object that was asked.
  std::unique_ptr<posix_dir> holder(cwd->OpenDirOfPath(&name));
  ThrowIfBad(*cwd);
  return holder;
}

void CheckDirectory(posix_dir& dir) {
  std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
  ThrowIfBad(dir);
  if (self) ThrowIfBad(*self);
}

PathInfo StatFileInDir(posix_dir& dir, const char16_t* name) {
  std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name));
  ThrowIfBad(dir);
  if (entry) ThrowIfBad(*entry);
  PathInfo info;
  const char16_t* dir_path = dir.GetPath();
  // A std::u16string must not be built from null, so a missing path text counts as empty.
  info.DirectoryPath = dir_path != nullptr ? dir_path : u"";
  info.EntryName = entry ? entry->GetName() : u"";
  info.FullPath = info.DirectoryPath + info.EntryName;
  return info;
}

}  // namespace

PathInfo StatFile(const char16_t* path) {
  try {
    const char16_t* name = path;
    std::unique_ptr<posix_dir> dir = OpenContainingDir(name);
    // Caught by the handler below too, so it ends up as the cause of the error StatFile throws.
    if (!dir) throw Common::Error(kOsPathModule.Site("StatFile", 64), kCannotStatFile);
    CheckDirectory(*dir);
    return StatFileInDir(*dir, name);
  } catch (const Common::Error& cause) {
    Common::ErrorRecordBuilder builder(&kStatFileErrorOps, kCannotStatFile, kOsPathModule.Site("StatFile", 68), 1);
    builder.SetText(Common::GetMessageTextW(kCannotStatFileMessage));
    builder.SetParam(0, path != nullptr ? path : u"");
    Common::Error error = builder.Build();
    error.SetCause(cause);
    throw error;
  }
}

}  // namespace FileUtils
