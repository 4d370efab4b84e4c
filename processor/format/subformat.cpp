/*
 * Defines the virtual destructor through which subformats are deleted by base pointer.
 */
#include "processor/format/subformat.h"

namespace Processor {

SubformatBase::~SubformatBase() = default;

}  // namespace Processor
