#include "enterprise/tools/upgrade/client/json_stream.h"

#include <cstring>
#include <exception>

#include <json/reader.h>

namespace EnterpriseUpgrade {

void JsonStream::Write(const void* data, uint32_t size, uint32_t& done) {
  const char* p = static_cast<const char*>(data);
  const char* const end = p + size;
  while (p != end) {
    if (state_ == kOutside) {
      // Everything up to the next brace is noise between objects.
      const void* brace = std::memchr(p, '{', static_cast<size_t>(end - p));
      if (brace == nullptr) break;
      p = static_cast<const char*>(brace) + 1;
      buffer_ = '{';
      depth_ = 1;
      state_ = kInObject;
      continue;
    }
    const char c = *p++;
    buffer_ += c;
    if (state_ == kInObject) {
      if (c == '{') {
        ++depth_;
      } else if (c == '}') {
        if (--depth_ == 0) {
          ParseObject();
          state_ = kOutside;
        }
      } else if (c == '"') {
        state_ = kInString;
      }
    } else if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      state_ = kInObject;
    }
  }
  done = size;
}

void JsonStream::ParseObject() {
  Json::Value value;
  // The classic reader, without collecting comments: the acceptance the
  // tool's messages were written against.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
  bool parsed = false;
  try {
    parsed = reader.parse(buffer_, value, false);
  } catch (const std::exception&) {
    // Nesting deeper than the reader goes is thrown, not reported: the
    // object is dropped like any other that does not parse.
  }
#pragma GCC diagnostic pop
  buffer_.clear();
  if (parsed && value.isObject()) consumer_.Consume(value);
}

}  // namespace EnterpriseUpgrade
