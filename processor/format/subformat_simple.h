// The text of a placeholder without a type, "{0}", by the argument's tag.
#pragma once

#include <memory>

#include "processor/format/date_format.h"
#include "processor/format/number_format.h"
#include "processor/format/subformat.h"

namespace Processor {

class SubformatSimple final : public SubformatBase {
 public:
  SubformatSimple();
  ~SubformatSimple() override;
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;

 private:
  // Made on first use and kept with the subformat.
  std::unique_ptr<NumberFormat> number_;
  std::unique_ptr<DateFormat> date_;
};

}  // namespace Processor
