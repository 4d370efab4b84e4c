// The named subformats of the TextFormat engine. They are members of the
// engine, called with the output, the argument and the placeholder's five
// segments; an alternative a subformat does not take is reported as an
// internal assertion and writes nothing. Styles are compared after their
// leading and trailing spaces are removed.
#pragma once

#include <array>
#include <memory>

#include "core/common/time/format_icu.h"
#include "processor/format/pattern_parser.h"
#include "text_format/argument.h"
#include "text_format/value_formatters.h"

namespace TextFormat {

using Segments = std::array<U16String, 5>;

class Subformat {
 public:
  virtual void Format(U16String& output, const Argument& argument, const Segments& segments) = 0;

 protected:
  // Members of the engine, destroyed with it, never through this base.
  ~Subformat() = default;
};

class SimpleSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  std::unique_ptr<NumberFormat> number_;
  std::unique_ptr<Common::TimeFormat> date_;
  std::unique_ptr<ErrorFormat> error_;
};

class NumberSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  std::unique_ptr<NumberFormat> number_;
};

class TimeSubformat final : public Subformat {
 public:
  explicit TimeSubformat(int kind) : kind_(kind) {}
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  int kind_;
  std::unique_ptr<Common::TimeFormat> format_;
  int style_ = -1;
};

class ChoiceSubformat : public Subformat {
 public:
  using Clause = Processor::ChoiceClause<U16String>;
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;
  virtual void Choose(U16String& output, const Argument& argument, const Clause& clause);

 protected:
  void RunClauses(U16String& output, const Argument& argument, const U16String& style);
};

class ConcordSubformat final : public ChoiceSubformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;
  void Choose(U16String& output, const Argument& argument, const Clause& clause) override;

 private:
  int form_ = 0;
  U16String pending_;
};

class EllipsisSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;
};

class PathEllipsisSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;
};

class SizeSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  std::unique_ptr<SizeFormat> size_;
};

class TimeSpanSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  std::unique_ptr<TimeSpanFormat> span_;
};

class ErrorSubformat final : public Subformat {
 public:
  void Format(U16String& output, const Argument& argument, const Segments& segments) override;

 private:
  std::unique_ptr<ErrorFormat> error_;
};

}  // namespace TextFormat
