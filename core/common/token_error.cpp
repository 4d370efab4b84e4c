/*
 * Supplies the operations table for records with one 8-bit parameter, and the function that builds
 * such records. The builder stores the token in slot 0, where TokenAnsi later looks it up by name.
 */
#include "core/common/token_error.h"

#include <cstring>

namespace Common {

namespace {

const char* TokenAnsi(const ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "token") == 0) {
    return static_cast<const char*>(record->Resolve(record->Slots()[0]));
  }
  // Other names, and a null one, go to the lookup shared by error records.
  return ErrorRecordModuleParam(name);
}

std::string TokenNames(const ErrorRecord*) { return "token,$module"; }

}  // namespace

const ErrorRecordOps kTokenErrorOps = {ErrorOps::Destroy,  ErrorOps::Clone, ErrorOps::WideText,
                                       ErrorOps::NoNumber, TokenAnsi,       ErrorOps::NoWide,
                                       TokenNames};

Error MakeTokenError(const ErrorSite& site, ErrorCode code, const char16_t* text, const char* token) {
  if (code == 0) return Error();
  // The final 1 reserves the single slot that SetParam fills below.
  ErrorRecordBuilder builder(&kTokenErrorOps, code, site, 1);
  builder.SetText(text);
  builder.SetParam(0, token);
  return builder.Build();
}

}  // namespace Common
