/*
 * Builds the error records of the process code and hands their parameters back by name.
 * MakeChildProcessError fills the slots and attaches the ops table, through which the lookup
 * functions later read the same slots. The Slot numbers are thus a contract between both sides.
 * FormatArgumentList makes the text that ForkProcess passes as cmdline.
 */
#include "enterprise/common/child_process/child_process_error.h"

#include <cstring>
#include <vector>

#include "core/common/message_catalog.h"

namespace ChildProcess {
namespace {

enum Slot : size_t { kCmdlineSlot = 0, kLibcCallSlot = 1, kFileSlot = 2, kSlotCount = 3 };

const void* SlotValue(const Common::ErrorRecord* record, size_t slot) {
  return record->Resolve(record->Slots()[slot]);
}

const char* AnsiParam(const Common::ErrorRecord* record, const char* name) {
  if (name && std::strcmp(name, "libcCall") == 0)
    return static_cast<const char*>(SlotValue(record, kLibcCallSlot));
  return Common::ErrorRecordModuleParam(name);
}

// Parameters are split by character width: asking here for libcCall gives null, so 8-bit text is
// never read as UTF-16.
const char16_t* WideParam(const Common::ErrorRecord* record, const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "cmdline") == 0)
    return static_cast<const char16_t*>(SlotValue(record, kCmdlineSlot));
  if (std::strcmp(name, "file") == 0)
    return static_cast<const char16_t*>(SlotValue(record, kFileSlot));
  return nullptr;
}

// Null slots are left out. A failed chdir in the child gives "$module,cmdline,libcCall,file", a
// failed fork the same without ",file".
std::string ParamNames(const Common::ErrorRecord* record) {
  std::string names = "$module";
  if (SlotValue(record, kCmdlineSlot)) names += ",cmdline";
  if (SlotValue(record, kLibcCallSlot)) names += ",libcCall";
  if (SlotValue(record, kFileSlot)) names += ",file";
  return names;
}

std::u16string Text(const Common::ErrorRecord* record) {
  return record->text ? Common::ErrorOps::WideText(record) : std::u16string();
}

const Common::ErrorRecordOps kChildProcessErrorOps = {
    Common::ErrorOps::Destroy, Common::ErrorOps::Clone, Text,      Common::ErrorOps::NoNumber,
    AnsiParam,                 WideParam,               ParamNames};

}  // namespace

Common::Error MakeChildProcessError(const Common::ErrorSite& site, Common::ErrorCode code,
                                    uint32_t message, const ErrorParams& params) {
  Common::ErrorRecordBuilder builder(&kChildProcessErrorOps, code, site, kSlotCount);
  if (message != 0) builder.SetText(Common::GetMessageTextW(message));
  if (params.cmdline) builder.SetParam(kCmdlineSlot, params.cmdline);
  if (params.libc_call) builder.SetParam(kLibcCallSlot, params.libc_call);
  if (params.file) builder.SetParam(kFileSlot, params.file);
  return builder.Build();
}

// For messages only, since nothing is quoted: "a" and "b,c" give "[a,b,c]", just like three
// separate arguments. An empty list gives "[]".
std::u16string FormatArgumentList(const std::vector<std::u16string>& arguments) {
  std::u16string text = u"[";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += u",";
    text += arguments[i];
  }
  text += u"]";
  return text;
}

}  // namespace ChildProcess
