// The TextFormat message engine: the pattern syntax of the Processor
// message format over TextFormat::Argument values and UTF-16 strings.
// Formatting never fails: a placeholder that cannot be served reports an
// internal assertion and writes its fallback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "text_format/argument.h"
#include "text_format/subformats.h"

namespace TextFormat {

class MessageFormat {
 public:
  virtual ~MessageFormat();
  virtual U16String Format(const U16String& pattern, const Argument* arguments, int count) = 0;
};

class MessageFormatImpl final : public MessageFormat {
 public:
  using Text = U16String;
  using Segments = TextFormat::Segments;

  MessageFormatImpl();
  ~MessageFormatImpl() override;
  U16String Format(const U16String& pattern, const Argument* arguments, int count) override;

  void FormatRecursive(const U16String& pattern, int32_t& position, const Argument* arguments, int count,
                       U16String& output);

  // Adds `subformat` under `name`; a name already present keeps its first.
  void Register(const char16_t* name, Subformat* subformat);

  // The pattern parser's handler.
  void Close(const Segments& segments, int used, U16String& output);
  void CheckOutside(int part);

 private:
  SimpleSubformat simple_;
  NumberSubformat number_;
  TimeSubformat date_{Common::kTimeFormatDate};
  TimeSubformat time_{Common::kTimeFormatTime};
  TimeSubformat date_time_{Common::kTimeFormatDateTime};
  ChoiceSubformat choice_;
  ConcordSubformat concord_;
  SizeSubformat size_;
  EllipsisSubformat ellipsis_;
  PathEllipsisSubformat path_ellipsis_;
  ErrorSubformat error_;
  TimeSpanSubformat time_span_;
  std::map<U16String, Subformat*> subformats_;
  const Argument* arguments_ = nullptr;
  int count_ = 0;
};

std::unique_ptr<MessageFormat> CreateMessageFormat();

}  // namespace TextFormat
