/*
 * Copies members of the resource archive into a fresh directory with a GUID name and cleans up
 * afterwards. TempResources holds the open directory from GetTempDirectory and a list of the names
 * it has extracted; ExtractFile adds to that list after ExtractZipFile has done the copy, and the
 * destructor works from it. Failures leave as Common::Error, taken from the file object that
 * failed where it kept one and otherwise built as a generic internal error.
 */
#include "enterprise/installer/resource_temp_dir/temp_resources.h"

#include "core/common/guid.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "core/file/file_utils.h"

namespace EnterpriseInstaller {
namespace {

constexpr Common::ErrorModule kModule{0x6D1C05A2, 0x3B8E4410, "enterprise/installer/resource_temp_dir/temp_resources"};
constexpr Common::MessageId kInternalErrorMessage = 1081;
// The failures that have no error object of their own to pass on.
constexpr Common::ErrorCode kInternalError = 0x02480001;
constexpr uint32_t kCopyBlockSize = 65536;

[[noreturn]] void ThrowInternalError(const char* function, uint32_t line) {
  throw Common::Error(kModule.Site(function, line), kInternalError, Common::GetMessageTextW(kInternalErrorMessage));
}

// The object's last error, or a generic one should the object have kept none.
[[noreturn]] void ThrowLastError(const file_object& object, const char* function, uint32_t line) {
  if (object.Bad()) throw object.LastError();
  ThrowInternalError(function, line);
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::unique_ptr<posix_dir> GetTempDirectory() {
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  if (!current) ThrowInternalError("GetTempDirectory", 40);
  std::unique_ptr<posix_dir> temp(current->OpenSpecialDir(kSpecialDirTemp));
  if (!temp) ThrowLastError(*current, "GetTempDirectory", 43);
  Common::Guid guid;
  if (!Common::GenerateGuid(&guid)) ThrowInternalError("GetTempDirectory", 46);
  const std::u16string name = Widen(Common::GuidToString(guid));
  const access_rights owner_only{0, 0700};
  temp->CreateDir(name.c_str(), &owner_only);
  // CreateDir's outcome is read from the parent object, so this check must come before OpenDir,
  // which could otherwise open a directory that was already there.
  if (temp->Bad()) ThrowLastError(*temp, "GetTempDirectory", 51);
  std::unique_ptr<posix_dir> made(temp->OpenDir(name.c_str()));
  if (!made) ThrowLastError(*temp, "GetTempDirectory", 53);
  return made;
}

void ExtractZipFile(posix_dir& directory, const std::u16string& member, const std::u16string& target) {
  // The source is opened first, so a missing member fails before any target exists.
  std::unique_ptr<si_file> source(Common::OpenResourceFile(member.c_str()));
  if (!source) ThrowInternalError("ExtractZipFile", 60);
  std::unique_ptr<rio_file> output(directory.Create(target.c_str(), 1, nullptr));
  if (!output) ThrowLastError(directory, "ExtractZipFile", 62);
  // The error is kept as a value here, so that the output can be closed and removed before it is
  // thrown.
  Common::Error copied = SimpleCopyFile(source.get(), output.get(), kCopyBlockSize);
  if (!copied.Failed()) {
    output->Flush();
    if (output->Bad()) copied = output->LastError();
  }
  output.reset();
  if (copied.Failed()) {
    directory.Remove(target.c_str());
    throw copied;
  }
}

TempResources::TempResources() : directory_(GetTempDirectory()) {}

TempResources::~TempResources() {
  for (const std::u16string& name : names_) directory_->Remove(name.c_str());
  // The path has to be read while the directory object still exists; the removal then goes through
  // a separate one.
  const std::u16string path = GetPath();
  directory_.reset();
  std::unique_ptr<posix_dir> current(CreatePosixDir());
  if (current) current->RemoveDir(path.c_str());
}

std::u16string TempResources::GetPath() {
  const char16_t* text = directory_->GetPath();
  std::u16string path = text != nullptr ? text : u"";
  if (path.empty() || !directory_->IsSeparator(path.back())) path.push_back(directory_->GetSeparator());
  return path;
}

std::u16string TempResources::ExtractFile(const std::u16string& name) {
  ExtractZipFile(*directory_, name, name);
  // Recorded only after a complete copy; a failed one has already removed its target.
  names_.push_back(name);
  return GetPath() + name;
}

}  // namespace EnterpriseInstaller
