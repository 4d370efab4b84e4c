// The named subformats of the Processor message format: "number", "date",
// "time", "date_time", "choice", "concord", "ellipsis", "path_ellipsis" and
// "time_span" ("size" and "error" have headers of their own). Each reads
// the placeholder's style (segment 3) and extra field (segment 4).
#pragma once

#include <cstdint>
#include <memory>

#include "processor/format/date_format.h"
#include "processor/format/number_format.h"
#include "processor/format/pattern_parser.h"
#include "processor/format/subformat.h"
#include "processor/format/time_span_format.h"

namespace Processor {

// The value "choice" and "concord" compare: numbers as they are, a text by
// its length, a boolean as 0 or 1.
double ChoiceValue(const Variant& argument);
// The grammatical number of `value` under the current catalogue's plural
// rule: 0, 1 or 2.
int PluralForm(double value);
// The same rule for integers.
int PluralFormOfInteger(int64_t value);
// `length`, one less when it would end between the halves of a surrogate
// pair of `text`.
int32_t ClipToSurrogateBoundary(const icu::UnicodeString& text, int32_t length);
// A width style read as a decimal integer (white space, a sign, digits);
// 0 without digits, saturating at the 32-bit range.
int32_t ParseStyleWidth(const icu::UnicodeString& style);

class SubformatNumber final : public SubformatBase {
 public:
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
};

class SubformatDate final : public SubformatBase {
 public:
  explicit SubformatDate(int32_t mode) : mode_(mode) {}
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;

 private:
  int32_t mode_;
  std::unique_ptr<DateFormatICU> format_;
  int32_t style_ = -1;
};

class SubformatChoice : public SubformatBase {
 public:
  using Clause = ChoiceClause<String>;
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
  // Appends the clause's text when it holds for the argument; answers the
  // output's length then, else 0.
  virtual int32_t Choose(const Variant& argument, String& output, const Clause& clause);
  // The limit read by the locale's number format, truncated toward zero.
  int32_t ParseLimit(const icu::UnicodeString& limit);

 protected:
  int32_t RunClauses(const Variant& argument, String& output, const String& style);

 private:
  std::unique_ptr<NumberFormat> limits_;
};

class SubformatConcord final : public SubformatChoice {
 public:
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
  int32_t Choose(const Variant& argument, String& output, const Clause& clause) override;

 private:
  int form_ = 0;
  String pending_;
};

class SubformatEllipsis final : public SubformatBase {
 public:
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
};

class SubformatPathEllipsis final : public SubformatBase {
 public:
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;
};

class SubformatTimeSpan final : public SubformatBase {
 public:
  SubformatTimeSpan() : format_(CreateTimeSpanFormat()) {}
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;

 private:
  std::unique_ptr<TimeSpanFormat> format_;
};

}  // namespace Processor
