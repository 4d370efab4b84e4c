// The tool's standard output as a stream that cuts the bytes into top-level
// JSON objects. Text outside objects is dropped, objects need no separator,
// and an object may arrive in any number of writes: it is parsed once its
// closing brace comes. Braces inside strings (escaped quotes included) do
// not count. An object that does not parse is dropped without a word.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "core/common/non_copyable.h"
#include "core/include/file/file.h"

namespace EnterpriseUpgrade {

// Receives each parsed object.
class JsonConsumer : public Common::NonCopyable {
 public:
  virtual ~JsonConsumer() = default;
  virtual void Consume(const Json::Value& object) = 0;
};

class JsonStream : public o_file {
 public:
  enum ScanState : int { kOutside = 0, kInObject = 1, kInString = 2 };

  // `consumer` must outlive the stream's last Write.
  explicit JsonStream(JsonConsumer& consumer) : consumer_(consumer) {}

  using o_file::Write;
  // Takes every byte; `done` is always `size`.
  void Write(const void* data, uint32_t size, uint32_t& done) override;
  void Flush() override {}

 private:
  void ParseObject();

  JsonConsumer& consumer_;
  ScanState state_ = kOutside;
  uint32_t depth_ = 0;
  // The previous byte inside a string was a backslash.
  bool escape_ = false;
  std::string buffer_;
};

}  // namespace EnterpriseUpgrade
