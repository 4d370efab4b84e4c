/*
 * Expands message patterns by handing itself to Processor::FormatPattern, which calls back Close
 * for a placeholder with its segments. Close finds the argument by index and passes it to the
 * simple subformat, or to the one registered under the placeholder's name. The arguments in use
 * are kept in members for the length of a FormatRecursive call, since the callbacks do not receive
 * them.
 */
#include "text_format/message_format.h"

#include "core/common/safe_assert.h"
#include "processor/format/pattern_parser.h"
#include "text_format/number_text.h"

namespace TextFormat {

namespace {

constexpr const char* kModule = "text_format/message_format";

}  // namespace

MessageFormat::~MessageFormat() = default;

MessageFormatImpl::MessageFormatImpl() {
  // The map holds plain pointers to this object's own members and owns nothing.
  Register(u"number", &number_);
  Register(u"date", &date_);
  Register(u"time", &time_);
  Register(u"date_time", &date_time_);
  Register(u"choice", &choice_);
  Register(u"concord", &concord_);
  Register(u"size", &size_);
  Register(u"ellipsis", &ellipsis_);
  Register(u"path_ellipsis", &path_ellipsis_);
  Register(u"error", &error_);
  Register(u"time_span", &time_span_);
}

MessageFormatImpl::~MessageFormatImpl() = default;

// A name already present keeps its first subformat.
void MessageFormatImpl::Register(const char16_t* name, Subformat* subformat) { subformats_.emplace(name, subformat); }

U16String MessageFormatImpl::Format(const U16String& pattern, const Argument* arguments, int count) {
  U16String output;
  int32_t position = 0;
  FormatRecursive(pattern, position, arguments, count, output);
  return output;
}

void MessageFormatImpl::FormatRecursive(const U16String& pattern, int32_t& position, const Argument* arguments,
                                        int count, U16String& output) {
  // The outer values are put back after parsing, so a call made from within a running format
  // leaves the caller's arguments as they were.
  const Argument* outer_arguments = arguments_;
  const int outer_count = count_;
  arguments_ = arguments;
  count_ = count;
  Processor::FormatPattern(*this, pattern, position, output, false);
  arguments_ = outer_arguments;
  count_ = outer_count;
}

void MessageFormatImpl::CheckOutside(int part) {
  if (part != 0) (void)Common::SafeAssertFailed("part == 0", kModule, __LINE__);
}

void MessageFormatImpl::Close(const Segments& segments, int used, U16String& output) {
  // The text in front goes out first, so it survives when the placeholder itself is refused.
  output += segments[0];
  uint64_t index = 0;
  // A negative count is taken as 0, because the conversion to unsigned would otherwise accept
  // nearly any index. With two arguments, index 2 is refused and comes out as "{2}".
  if (!ParseNumberText(index, segments[1].c_str(), 10) || index >= static_cast<uint64_t>(count_ < 0 ? 0 : count_)) {
    (void)Common::SafeAssertFailed("false", kModule, __LINE__);
    output += u'{';
    output += segments[1];
    output += u'}';
    return;
  }
  const Argument& argument = arguments_[index];
  // Without a name segment the type of the argument alone decides the format.
  if (used <= 2) {
    simple_.Format(output, argument, segments);
    return;
  }
  U16String name = segments[2];
  TrimSpaces(name);
  const auto found = subformats_.find(name);
  if (found == subformats_.end()) {
    (void)Common::SafeAssertFailed("false", kModule, __LINE__);
    return;
  }
  found->second->Format(output, argument, segments);
}

std::unique_ptr<MessageFormat> CreateMessageFormat() { return std::make_unique<MessageFormatImpl>(); }

}  // namespace TextFormat
