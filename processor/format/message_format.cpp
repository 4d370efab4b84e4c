/*
 * Expands a pattern by letting the shared parser call back into the engine for each closed
 * placeholder. Format and FormatToBuffer both go through FormatRecursive, which keeps the caller's
 * arguments in members while FormatPattern runs. The parser then calls Close, and ApplySubformat
 * writes the literal text, resolves the argument and picks a subformat by type name. Those members
 * and the subformats, some of which cache state, change without a lock, so one engine object
 * serves one thread at a time.
 */
#include "processor/format/message_format.h"

#include "core/common/safe_assert.h"
#include "processor/format/error_format.h"
#include "processor/format/pattern_parser.h"
#include "processor/format/size_format.h"
#include "processor/format/subformats.h"

namespace Processor {

namespace {

constexpr const char* kModule = "processor/format/form_msi";

void Assert(const char* expression, int line) { (void)Common::SafeAssertFailed(expression, kModule, line); }

}  // namespace

MessageFormat::~MessageFormat() = default;

MessageFormatImpl::MessageFormatImpl() {
  RegisterSubformat(u"number", std::make_unique<SubformatNumber>());
  // Each mode has an object of its own, because SubformatDate takes its mode at construction and
  // caches a single format.
  RegisterSubformat(u"date", std::make_unique<SubformatDate>(kDateModeDate));
  RegisterSubformat(u"time", std::make_unique<SubformatDate>(kDateModeTime));
  RegisterSubformat(u"date_time", std::make_unique<SubformatDate>(kDateModeDateTime));
  RegisterSubformat(u"choice", std::make_unique<SubformatChoice>());
  RegisterSubformat(u"concord", std::make_unique<SubformatConcord>());
  RegisterSubformat(u"error", std::make_unique<SubformatError>());
  RegisterSubformat(u"size", std::make_unique<SubformatSize>());
  RegisterSubformat(u"ellipsis", std::make_unique<SubformatEllipsis>());
  RegisterSubformat(u"path_ellipsis", std::make_unique<SubformatPathEllipsis>());
  RegisterSubformat(u"time_span", std::make_unique<SubformatTimeSpan>());
}

MessageFormatImpl::~MessageFormatImpl() = default;

void MessageFormatImpl::RegisterSubformat(const icu::UnicodeString& name, std::unique_ptr<SubformatBase> subformat) {
  // Lookup trims the type name, so a name registered with outer spaces would not be found.
  subformats_[String(name)] = std::move(subformat);
}

int32_t MessageFormatImpl::Format(String& output, const icu::UnicodeString& pattern, const Variant* arguments,
                                  int32_t count) {
  int32_t position = 0;
  FormatRecursive(String(pattern), position, arguments, count, output);
  return output.length();
}

int32_t MessageFormatImpl::FormatToBuffer(char16_t* buffer, int32_t capacity, const char16_t* pattern,
                                          int32_t pattern_length, const Variant* arguments, int32_t count) {
  const String text(pattern_length < 0, pattern, pattern_length);
  String output;
  Format(output, text, arguments, count);
  // The status is not looked at: a text too long for the buffer shows in a returned length above
  // the capacity.
  UErrorCode status = U_ZERO_ERROR;
  return output.extract(buffer, capacity, status);
}

void MessageFormatImpl::FormatRecursive(const String& pattern, int32_t& position, const Variant* arguments,
                                        int32_t count, String& output) {
  // Saved so that a formatting call made while another is under way gives the outer call its own
  // arguments back.
  const Variant* outer_arguments = arguments_;
  const int32_t outer_count = count_;
  arguments_ = arguments;
  count_ = count;
  FormatPattern(*this, pattern, position, output, false);
  arguments_ = outer_arguments;
  count_ = outer_count;
}

void MessageFormatImpl::CheckOutside(int part) {
  if (part != 0) Assert("part==0", __LINE__);
}

void MessageFormatImpl::Close(const Segments& segments, int used, String& output) {
  ApplySubformat(arguments_, count_, output, segments, used);
}

const Variant* MessageFormatImpl::ResolveArgument(const Segments& segments, const Variant* arguments,
                                                  int32_t count) const {
  const String& index_text = segments[SEGMENT_ARGUMENT];
  if (index_text.isEmpty()) Assert("!segments[SEGMENT_ARGUMENT].empty()", __LINE__);
  // Read as a decimal number that stops at the first other character and
  // saturates, so that no index text can overflow.
  const int32_t index = ParseStyleWidth(index_text);
  // An empty or non-numeric index parses as 0 and so selects the first argument if there is one; a
  // negative or too large index, such as 2 with two arguments, gives null.
  if (index < 0 || index >= count) return nullptr;
  return &arguments[index];
}

void MessageFormatImpl::ApplySubformat(const Variant* arguments, int32_t count, String& output,
                                       const Segments& segments, int used) {
  output.append(segments[SEGMENT_LITERAL]);
  const Variant* argument = ResolveArgument(segments, arguments, count);
  if (argument == nullptr) {
    // Only the index survives here: {7,number,hex} with two arguments comes out as {7}.
    output.append(u'{').append(segments[SEGMENT_ARGUMENT]).append(u'}');
    return;
  }
  // The parser counts the literal segment too, so {0} arrives with a count of 2 and {0,number}
  // with 3.
  if (used <= SEGMENT_ARGUMENT + 1) {
    if (simple_ == nullptr) simple_ = std::make_unique<SubformatSimple>();
    simple_->Format(*argument, output, segments);
    return;
  }
  String name(segments[SEGMENT_TYPE]);
  name.trim();
  const auto found = subformats_.find(name);
  // An unknown type is reported and leaves just the literal text appended above.
  if (found == subformats_.end()) {
    Assert("false", __LINE__);
    return;
  }
  found->second->Format(*argument, output, segments);
}

std::unique_ptr<MessageFormat> CreateMessageFormat() { return std::make_unique<MessageFormatImpl>(); }

}  // namespace Processor
