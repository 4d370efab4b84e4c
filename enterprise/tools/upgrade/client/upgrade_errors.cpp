/*
 * Makes the record that closes a failed run's error chain and links it in at the end. The exit
 * code and the standard error text sit in two slots of the record, and the functions in
 * kExitDetailsOps find them again by parameter name, so slot order and lookups must agree.
 */
#include "enterprise/tools/upgrade/client/upgrade_errors.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace EnterpriseUpgrade {
namespace {

enum ExitDetailsSlot : size_t { kExitCodeSlot = 0, kStderrSlot = 1, kExitDetailsSlots = 2 };

const char* ExitCodeParam(const Common::ErrorRecord* record, const char* name) {
  // Names other than "ExitCode" go on to the shared module lookup, which serves "$module".
  if (name != nullptr && std::strcmp(name, "ExitCode") == 0)
    return static_cast<const char*>(record->Resolve(record->Slots()[kExitCodeSlot]));
  return Common::ErrorRecordModuleParam(name);
}

const char16_t* StderrParam(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr && std::strcmp(name, "Stderr") == 0)
    return static_cast<const char16_t*>(record->Resolve(record->Slots()[kStderrSlot]));
  return nullptr;
}

std::string ExitDetailsNames(const Common::ErrorRecord*) { return "ExitCode,Stderr,$module"; }

const Common::ErrorRecordOps kExitDetailsOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone, Common::ErrorOps::AnsiText,
    Common::ErrorOps::NoNumber, ExitCodeParam,           StderrParam,
    ExitDetailsNames};

}  // namespace

Common::Error MakeExitDetails(const Common::ErrorSite& site, int64_t exit_code, const std::u16string& error_output) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so 24
  // bytes are enough.
  char code[24];
  std::snprintf(code, sizeof code, "%" PRId64, exit_code);
  const std::u16string stderr_text = error_output.empty() ? u"<none>" : error_output;
  Common::ErrorRecordBuilder builder(&kExitDetailsOps, kAtExitDetails, site, kExitDetailsSlots);
  builder.SetText("At exit details");
  builder.SetParam(kExitCodeSlot, code);
  builder.SetParam(kStderrSlot, stderr_text.c_str());
  return builder.Build();
}

Common::Error AppendLastCause(const Common::Error& chain, const Common::Error& last) {
  const Common::ErrorRecord* first = chain.Record();
  if (first == nullptr) return last;
  Common::Error rest;
  if (first->next != nullptr) {
    // Gives `rest` a reference of its own, beside the one that `first` holds.
    Common::AddErrorRecordRef(first->next);
    rest = Common::Error::FromRecord(first->next);
  }
  // The copy shares the first record, so SetCause clones it before it links
  // the new tail: the caller's chain stays as it was.
  Common::Error head = chain;
  // Works from the end back: for A, B and a new C, the inner call returns B linked to C, and a
  // copy of A is then linked to that.
  head.SetCause(AppendLastCause(rest, last));
  return head;
}

}  // namespace EnterpriseUpgrade
