// Error chains as readable text: the message, the code, the named
// parameters, where the error was raised, and each cause in turn.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "processor/format/subformat.h"
#include "processor/string.h"

namespace Processor {

class ErrorFormat {
 public:
  virtual ~ErrorFormat();
  // Replaces `destination` with RenderError of the error; answers its length.
  virtual int32_t Format(String& destination, const Common::Error& error) const = 0;
};

class ErrorFormatImpl final : public ErrorFormat {
 public:
  int32_t Format(String& destination, const Common::Error& error) const override;
};

std::unique_ptr<ErrorFormat> CreateErrorFormat();

// The pieces of the rendering; a null record is the empty error.
// The record's own text, else for a file-facility code its standard text.
String ErrorMessageText(const Common::ErrorRecord* record);
// The message, an empty line, then "Error code: 0x..." indented.
String ErrorHeader(const Common::ErrorRecord* record);
// A parameter's value: a text (quoted when asked and not empty), else the
// number as "123 (0x7B)".
String ParamText(const Common::ErrorRecord* record, const char* name, bool quoted);
// The header, one line per parameter, the location, then each cause whose
// code is not success.
String RenderError(const Common::ErrorRecord* record);
inline String RenderError(const Common::Error& error) { return RenderError(error.Record()); }

// The "error" placeholder: with the style "full" the whole rendering,
// "code" or "tag" in hexadecimal, "message" the text, "field" the parameter
// the extra field names; any other style writes nothing.
class SubformatError final : public SubformatBase {
 public:
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
};

}  // namespace Processor
