/*
 * Maps a type number to a newly made converter object; for types 2 and 3 only the ICU handle
 * inside is shared, and the type passed on picks which one.
 */
#include "processor/convert/converter.h"
#include "processor/convert/converter_encode.h"
#include "processor/convert/converter_icu.h"
#include "processor/convert/converter_utf8.h"

namespace Processor {

std::unique_ptr<Converter> ConverterFactory(int type) {
  switch (type) {
    case kConverterDefault: return std::make_unique<ConverterICU>();
    case kConverterUtf8: return std::make_unique<ConverterUTF8>();
    case kConverterCodePage:
    case kConverterShared: return std::make_unique<ConverterStd>(type);
    case kConverterEncode: return std::make_unique<ConverterEncode>(DefaultEncodeCheckValue());
    default: return nullptr;
  }
}

}  // namespace Processor
