// The Processor message format: patterns with numbered placeholders
// formatted with Processor::Variant arguments. Formatting never fails as a
// whole: a placeholder that cannot be served reports an internal assertion
// and writes its fallback, and the rest of the message is formatted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "processor/format/subformat.h"
#include "processor/format/subformat_simple.h"
#include "processor/string.h"
#include "processor/utils/variant.h"

namespace Processor {

class MessageFormat {
 public:
  virtual ~MessageFormat();
  // Appends the formatted pattern to `output`; answers the output's length.
  virtual int32_t Format(String& output, const icu::UnicodeString& pattern, const Variant* arguments,
                         int32_t count) = 0;
  // Formats into `buffer` when the whole text fits (with a 0 unit when there
  // is room for it); answers the whole text's length either way. A pattern
  // length of -1 means up to the first 0 unit.
  virtual int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, const char16_t* pattern,
                                 int32_t pattern_length, const Variant* arguments, int32_t count) = 0;
};

class MessageFormatImpl final : public MessageFormat {
 public:
  using Text = String;
  using Segments = Processor::Segments;

  MessageFormatImpl();
  ~MessageFormatImpl() override;

  int32_t Format(String& output, const icu::UnicodeString& pattern, const Variant* arguments,
                 int32_t count) override;
  int32_t FormatToBuffer(char16_t* buffer, int32_t capacity, const char16_t* pattern, int32_t pattern_length,
                         const Variant* arguments, int32_t count) override;

  // Inserts `subformat` under `name`, replacing (and destroying) one there.
  void RegisterSubformat(const icu::UnicodeString& name, std::unique_ptr<SubformatBase> subformat);

  void FormatRecursive(const String& pattern, int32_t& position, const Variant* arguments, int32_t count,
                       String& output);
  void ApplySubformat(const Variant* arguments, int32_t count, String& output, const Segments& segments,
                      int used);
  // The argument segment 1 selects, or null.
  const Variant* ResolveArgument(const Segments& segments, const Variant* arguments, int32_t count) const;

  // The pattern parser's handler.
  void Close(const Segments& segments, int used, String& output);
  void CheckOutside(int part);

 private:
  std::map<String, std::unique_ptr<SubformatBase>> subformats_;
  std::unique_ptr<SubformatSimple> simple_;
  // The arguments of the call in progress, for the parser's callbacks.
  const Variant* arguments_ = nullptr;
  int32_t count_ = 0;
};

std::unique_ptr<MessageFormat> CreateMessageFormat();

}  // namespace Processor
