// The base of the placeholder formatters of the Processor message format.
// A placeholder {argument,type,style,extra} is held as five segments: the
// literal text before it, then its four comma-separated fields.
#pragma once

#include <array>
#include <cstdint>

#include "processor/string.h"
#include "processor/utils/variant.h"

namespace Processor {

inline constexpr int SEGMENT_LITERAL = 0;
inline constexpr int SEGMENT_ARGUMENT = 1;
inline constexpr int SEGMENT_TYPE = 2;
inline constexpr int SEGMENT_STYLE = 3;
inline constexpr int SEGMENT_EXTRA = 4;
inline constexpr int kSegmentCount = 5;

using Segments = std::array<String, kSegmentCount>;

class SubformatBase {
 public:
  virtual ~SubformatBase();
  // Appends the argument's text to `output`; answers the output's length,
  // or 0 when nothing was appended because formatting failed.
  virtual int32_t Format(const Variant& argument, String& output, const Segments& segments) = 0;
};

}  // namespace Processor
