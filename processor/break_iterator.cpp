/*
 * Steps through a text by ICU boundaries or by the slashes of a path, behind one interface.
 * SetText comes first, then Next until IsValid turns false, with Current giving the offset in
 * between.
 */
#include "processor/break_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include "core/common/safe_assert.h"

namespace Processor {

Iterator::~Iterator() = default;

ICUBreakIterator::ICUBreakIterator(icu::BreakIterator* iterator) : iterator_(iterator) {}

// Defined here because the header only declares icu::BreakIterator, and unique_ptr needs the
// complete type to delete it.
ICUBreakIterator::~ICUBreakIterator() = default;

void ICUBreakIterator::SetText(const icu::UnicodeString& text) {
  text_ = text;
  position_ = 0;
  if (iterator_ != nullptr) {
    // Must be given the member copy, not the argument, which may be gone by the next step.
    iterator_->setText(text_);
    position_ = iterator_->first();
  }
}

void ICUBreakIterator::Next() {
  if (iterator_ == nullptr || position_ == -1) return;
  const int32_t next = iterator_->next();
  // -1 is final: Next and Previous do nothing more until SetText.
  position_ = next == icu::BreakIterator::DONE ? -1 : next;
}

void ICUBreakIterator::Previous() {
  if (iterator_ == nullptr || position_ == -1) return;
  const int32_t previous = iterator_->previous();
  position_ = previous == icu::BreakIterator::DONE ? -1 : previous;
}

bool ICUBreakIterator::IsValid() const { return iterator_ != nullptr && position_ != -1; }

void PathBreakIterator::SetText(const icu::UnicodeString& text) {
  text_ = text;
  position_ = 0;
}

void PathBreakIterator::Next() {
  const int32_t length = text_.length();
  if (position_ >= length) {
    // The end is still a valid position; one step beyond it makes IsValid false.
    ++position_;
    return;
  }
  // Searching from position_ + 1 skips the slash it stands on. "/usr/bin" gives 0, 4, 8, then 9,
  // which is invalid.
  const int32_t separator = text_.indexOf(u'/', position_ + 1);
  position_ = separator < 0 ? length : separator;
}

// Reports a failed assertion and leaves the position as it was.
void PathBreakIterator::Previous() { (void)Common::SafeAssertFailed("false", "processor/break_iterator", 151); }

bool PathBreakIterator::IsValid() const { return !text_.isEmpty() && position_ <= text_.length(); }

std::unique_ptr<BreakIterator> CreateBreakIterator(int32_t type) {
  UErrorCode status = U_ZERO_ERROR;
  icu::BreakIterator* made = nullptr;
  switch (type) {
    case kLineBreakIterator:
      made = icu::BreakIterator::createLineInstance(icu::Locale::getDefault(), status);
      break;
    case kWordBreakIterator:
      made = icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status);
      break;
    case kPathBreakIterator:
      return std::make_unique<PathBreakIterator>();
    default:
      return nullptr;
  }
  if (U_FAILURE(status) || made == nullptr) {
    delete made;
    return nullptr;
  }
  return std::make_unique<ICUBreakIterator>(made);
}

}  // namespace Processor
