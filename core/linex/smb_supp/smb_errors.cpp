/*
 * Builds the share browser's error values, from plain coded texts to records that carry a host
 * name or an exit status. A parameter record pairs a builder, which writes slot 0, with an
 * operations table, whose accessors read slot 0 back by parameter name, so the two sides must
 * agree on slot and format. The other builders chain errors: the outer one says which operation
 * failed and the cause says why.
 */
#include "core/linex/smb_supp/smb_errors.h"

#include <cstdint>
#include <cstring>

#include "core/common/message_catalog.h"
#include "core/include/file/file.h"

namespace LinuxEx {
namespace {

constexpr Common::MessageId kOutOfMemoryText = 1089;
constexpr Common::MessageId kMountFailedText = 1090;
constexpr Common::MessageId kHostNameFailedText = 1091;
constexpr Common::MessageId kToolFailedText = 1092;

const char16_t* HostNameWide(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "hostName") == 0)
    return static_cast<const char16_t*>(record->Resolve(record->Slots()[0]));
  return nullptr;
}

std::string HostNameNames(const Common::ErrorRecord*) { return "hostName,$module"; }

// Answers 0 for an unknown name and for a missing value too, so 0 alone does not prove a
// successful exit. A negative status wraps: -1 reads as 18446744073709551615.
uint64_t StatusNumber(const Common::ErrorRecord* record, const char* name) {
  if (name == nullptr || std::strcmp(name, "Status") != 0) return 0;
  const void* stored = record->Resolve(record->Slots()[0]);
  if (stored == nullptr) return 0;
  int64_t status;
  std::memcpy(&status, stored, sizeof status);
  return static_cast<uint64_t>(status);
}

std::string StatusNames(const Common::ErrorRecord*) { return "Status,$module"; }

}  // namespace

const Common::ErrorRecordOps kHostNameErrorRecordOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone,      Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, Common::ErrorOps::ModuleOnly, HostNameWide,
    HostNameNames};

const Common::ErrorRecordOps kStatusErrorRecordOps = {
    Common::ErrorOps::Destroy, Common::ErrorOps::Clone,      Common::ErrorOps::WideText,
    StatusNumber,              Common::ErrorOps::ModuleOnly, Common::ErrorOps::NoWide,
    StatusNames};

Common::Error HostNameErrorRecord(const Common::ErrorSite& site, const std::u16string& host) {
  Common::ErrorRecordBuilder builder(&kHostNameErrorRecordOps, kSmbHostNameFailed, site, 1);
  builder.SetText(Common::GetMessageTextW(kHostNameFailedText));
  builder.SetParam(0, host.c_str());
  return builder.Build();
}

Common::Error StatusErrorRecord(const Common::ErrorSite& site, int status) {
  // Widened first, because StatusNumber copies eight bytes back out of the slot; storing the int
  // itself would leave it reading past the value.
  const int64_t value = status;
  Common::ErrorRecordBuilder builder(&kStatusErrorRecordOps, kSmbToolFailed, site, 1);
  builder.SetText(Common::GetMessageTextW(kToolFailedText));
  builder.SetParamBytes(0, &value, sizeof value);
  return builder.Build();
}

Common::Error OutOfMemoryRecord(const Common::ErrorSite& site) {
  return Common::Error(site, kSmbOutOfMemory, Common::GetMessageTextW(kOutOfMemoryText));
}

Common::Error MakeMountError(const Common::ErrorSite& site, const std::u16string& share,
                             const Common::Error& cause) {
  // The share name is appended by hand, so for Docs the catalogue text is followed by a space,
  // 'Docs' in quotes and a full stop.
  std::u16string text = Common::GetMessageTextW(kMountFailedText);
  text += u" '";
  text += share;
  text += u"'.";
  Common::Error error(site, kSmbMountFailed, text.c_str());
  error.SetCause(cause);
  return error;
}

Common::Error FileErrorWithPosixCause(const Common::ErrorSite& site, Common::ErrorCode code,
                                      int number) {
  Common::Error error = MakeFileCodeError(site, code);
  error.AddPosixErrorAt(site, number);
  return error;
}

}  // namespace LinuxEx
