// The two halves of an error code: facility (high 16 bits) and number.
#pragma once

#include "core/common/error.h"

namespace Common {

constexpr uint32_t ErrorFacility(ErrorCode code) { return code >> 16; }
constexpr uint32_t ErrorNumber(ErrorCode code) { return code & 0xFFFF; }

}  // namespace Common
