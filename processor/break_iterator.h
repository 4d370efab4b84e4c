// Stepping through a text: ICU's line or word boundaries, or the "/"
// separators of a path.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace Processor {

class Iterator {
 public:
  virtual ~Iterator();
};

class BreakIterator : public Iterator {
 public:
  virtual void Previous() = 0;
  virtual void Next() = 0;
  virtual bool IsValid() const = 0;
  // Takes a copy of the text and goes to its start.
  virtual void SetText(const icu::UnicodeString& text) = 0;
  virtual int32_t Current() const = 0;
};

class ICUBreakIterator final : public BreakIterator {
 public:
  // Takes `iterator` (which may be null: the iterator is then never valid).
  explicit ICUBreakIterator(icu::BreakIterator* iterator);
  ~ICUBreakIterator() override;
  void Previous() override;
  void Next() override;
  bool IsValid() const override;
  void SetText(const icu::UnicodeString& text) override;
  int32_t Current() const override { return position_; }

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
  String text_;  // ICU keeps a reference to the text it steps through
  int32_t position_ = -1;
};

// Positions of a path: the start, each following "/", then the end.
// Stepping backwards is not supported.
class PathBreakIterator final : public BreakIterator {
 public:
  void Previous() override;
  void Next() override;
  bool IsValid() const override;
  void SetText(const icu::UnicodeString& text) override;
  int32_t Current() const override { return position_; }

 private:
  String text_;
  int32_t position_ = 0;
};

inline constexpr int32_t kLineBreakIterator = 0;
inline constexpr int32_t kWordBreakIterator = 1;
inline constexpr int32_t kPathBreakIterator = 2;

// A new iterator of the type, or null for another type or when ICU cannot
// make one.
std::unique_ptr<BreakIterator> CreateBreakIterator(int32_t type);

}  // namespace Processor
