/*
 * Finds the text to show for an error. The record's own text wins; failing that, the error code is
 * looked up in a fixed table that leads to a message in the catalogue. An error without a record,
 * or with an unlisted code, gives an empty string.
 */
#include "core/common/message_catalog.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

struct CodeText {
  Common::ErrorCode code;
  Common::MessageId message;
};

// File and device errors whose records carry no text of their own.
constexpr CodeText kCodeTexts[] = {
    {0x40001, 3287}, {0x40002, 3275}, {0x40003, 3293}, {0x40004, 3274}, {0x40005, 3291},
    {0x40006, 3285}, {0x40007, 3284}, {0x40008, 3288}, {0x40009, 3289}, {0x4000A, 3272},
    {0x4000B, 3282}, {0x4000C, 3286}, {0x4000D, 3271}, {0x4000E, 3292}, {0x4000F, 3270},
    {0x40010, 3273}, {0x40011, 3280}, {0x40012, 3281}, {0x40013, 3268}, {0x40014, 3267},
    {0x40015, 3277}, {0x40016, 3278}, {0x40017, 3276}, {0x40019, 3269}, {0x4001A, 3290},
};

}  // namespace

String GetErrorMessageText(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  if (record == nullptr) return String();
  const std::u16string own = record->Text();
  if (!own.empty()) return String(own);
  for (const CodeText& entry : kCodeTexts) {
    // Code 0x40013, for example, leads to message 3268, while 0x40018 is not listed and falls
    // through.
    if (entry.code == record->code) return String(Common::GetMessageTextW(entry.message));
  }
  return String();
}

}  // namespace Processor
