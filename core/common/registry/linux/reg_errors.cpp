/*
 * Builds the registry's errors in two ways. RegError takes its text from the message catalogue
 * with an English fallback, and the short helpers at the end go through it. RegParamError uses the
 * text it is given and attaches one named string, read back through a table of functions chosen by
 * the parameter's kind.
 */
#include "core/common/registry/linux/reg_errors.h"

#include <cstring>

#include "core/include/common/registry/registry.h"

namespace Common::Registry {
namespace {

template <RegParam P>
const char* ParamName() {
  return P == RegParam::Key ? "Key" : P == RegParam::Value ? "Value" : "path";
}

// Answers only to its own parameter name, case included ("path", not "Path"); a null or different
// name gives null. The value sits in slot 0, the one slot RegParamError asks for.
template <RegParam P>
const char16_t* ParamWide(const ErrorRecord* record, const char* name) {
  if (name == nullptr || std::strcmp(name, ParamName<P>()) != 0) return nullptr;
  return static_cast<const char16_t*>(record->Resolve(record->Slots()[0]));
}

template <RegParam P>
std::string ParamNames(const ErrorRecord*) {
  return std::string(ParamName<P>()) + ",$module";
}

// One constant table per kind. The name is a template argument because the functions in the table
// have no argument that could tell them the kind.
template <RegParam P>
constexpr ErrorRecordOps kParamOps = {ErrorOps::Destroy,  ErrorOps::Clone,      ErrorOps::WideText,
                                      ErrorOps::NoNumber, ErrorOps::ModuleOnly, ParamWide<P>,
                                      ParamNames<P>};

}  // namespace

// An empty catalogue text counts as missing, so an error does not end up without words.
const char16_t* CatalogText(MessageId id, const char16_t* english) {
  const char16_t* text = GetMessageTextW(id);
  return (text != nullptr && text[0] != 0) ? text : english;
}

Error RegError(const ErrorSite& site, ErrorCode code, MessageId message, const char16_t* english) {
  return Error(site, code, CatalogText(message, english));
}

Error RegParamError(const ErrorSite& site, ErrorCode code, const char16_t* text, RegParam param,
                    const std::u16string& value) {
  // Turns the run-time kind into the matching table; anything but Key and Value falls to Path.
  const ErrorRecordOps* kind = param == RegParam::Key     ? &kParamOps<RegParam::Key>
                               : param == RegParam::Value ? &kParamOps<RegParam::Value>
                                                          : &kParamOps<RegParam::Path>;
  ErrorRecordBuilder builder(kind, code, site, 1);
  builder.SetText(text);
  builder.SetParam(0, value.c_str());
  return builder.Build();
}

// Here and in the two helpers below, line and function are the caller's, so the error's site names
// the operation that failed and not this helper.
Error NotSupported(uint32_t line, const char* function) {
  return RegError(kRegModule.Site(function, line), kRegNotSupported, 3739,
                  u"This operation on Linux registry is not supported.");
}

Error DeletedItem(uint32_t line, const char* function) {
  return RegError(kRegModule.Site(function, line), kRegDeletedItem, 3731,
                  u"Cannot get access to deleted registry items.");
}

Error ValueReadFailed(uint32_t line, const char* function) {
  return RegError(kRegModule.Site(function, line), kRegValueReadFailed, 3737,
                  u"Failed to read the registry value.");
}

}  // namespace Common::Registry
