// Copying everything an input file yields into an output file, in chunks,
// with an optional progress sink, cancellation and error sink (which gets
// a ready-made, localised report of a failed read or write).
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "core/common/error.h"
#include "core/include/file/file.h"
#include "processor/string.h"

namespace Processor {

inline constexpr uint32_t kCopyChunkSize = 102400;

// What the progress sink is told before the copy and after each chunk.
struct ProgressNote {
  int flags = 1;  // no total known, so no percent
  int percent = 0;
  String first;   // empty
  String second;  // "File copying..."
};

class ProgressSink {
 public:
  virtual void Notify(const ProgressNote& note) = 0;

 protected:
  ~ProgressSink() = default;
};

class Cancellation {
 public:
  // True when the copy is to stop; asked before each chunk.
  virtual bool IsCancelled() const = 0;

 protected:
  ~Cancellation() = default;
};

// The standard cancellation: a state word that another thread may set;
// the copy stops when it is 1.
class CancellationState final : public Cancellation {
 public:
  void SetState(int state) { state_.store(state); }
  bool IsCancelled() const override { return state_.load() == 1; }

 private:
  std::atomic<int> state_{0};
};

struct ErrorReport {
  int id = 0;
  Common::Error error;
  String text;     // the short message
  String details;  // the long message
  int flags = static_cast<int>(0x80000031u);
  String extra_text;
  String extra_details;
  std::map<std::string, String> values;
};

class ErrorSink {
 public:
  virtual void Report(const ErrorReport& report) = 0;

 protected:
  ~ErrorSink() = default;
};

// True when the input was copied to its end; false when the copy was
// cancelled or a read or write failed (what was written stays). The third
// argument plays no part.
bool CopyFile(o_file& output, i_file& input, const void* unused, ErrorSink* errors, ProgressSink* progress,
              const Cancellation* cancellation);

}  // namespace Processor
