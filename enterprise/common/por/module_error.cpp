/*
 * Builds error records with one extra number, the trace level, and supplies the operations that
 * read it back. MakeTracedError stores the level as raw bytes in slot 0, and TracedNumber reads
 * the same slot, so slot, type and size must agree on both sides.
 */
#include "enterprise/common/por/module_error.h"

#include <cstring>

namespace Por {
namespace {

constexpr size_t kTraceLevelSlot = 0;

// An unknown name and an absent value both give 0, the same as a stored level of 0.
uint64_t TracedNumber(const Common::ErrorRecord* record, const char* name) {
  if (name == nullptr || std::strcmp(name, "TraceLevel") != 0) return 0;
  const void* stored = record->Resolve(record->Slots()[kTraceLevelSlot]);
  if (stored == nullptr) return 0;
  int64_t level;
  std::memcpy(&level, stored, sizeof level);
  return static_cast<uint64_t>(level);
}

std::string TracedNames(const Common::ErrorRecord*) { return "TraceLevel,$module"; }

const Common::ErrorRecordOps kTracedErrorOps = {
    Common::ErrorOps::Destroy,    Common::ErrorOps::Clone,  Common::ErrorOps::WideText, TracedNumber,
    Common::ErrorOps::ModuleOnly, Common::ErrorOps::NoWide, TracedNames};

}  // namespace

Common::Error MakeTracedError(const Common::ErrorSite& site, Common::ErrorCode code, const char16_t* text,
                              int64_t trace_level) {
  Common::ErrorRecordBuilder builder(&kTracedErrorOps, code, site, 1);
  builder.SetParamBytes(kTraceLevelSlot, &trace_level, sizeof trace_level);
  builder.SetText(text);
  return builder.Build();
}

}  // namespace Por
