// Failures of the object model. Por::ModuleError is a Common::Error thrown
// by the library so that callers can catch its failures by type; all its
// codes carry the facility 0xFA.
#pragma once

#include <cstdint>

#include "core/common/error.h"

namespace Por {

inline constexpr uint32_t kPorFacility = 0xFA;
inline constexpr Common::ErrorCode kPorTypeMismatch = 0xFA000A;
inline constexpr Common::ErrorCode kPorNullUnit = 0xFA000B;
inline constexpr Common::ErrorCode kPorPatternError = 0xFA000E;
inline constexpr Common::ErrorCode kPorElementNotFound = 0xFA0020;

class ModuleError : public Common::Error {
 public:
  explicit ModuleError(const Common::Error& error) : Common::Error(error) {}
};

// Trace level of the traced records the library makes.
inline constexpr int64_t kPorTraceLevel = 1;

// One record of the traced kind: a UTF-16 text (catalogue texts referenced,
// others copied) and the number parameter "TraceLevel"; its parameter
// names are "TraceLevel,$module". The out-of-memory record when no memory
// is left.
Common::Error MakeTracedError(const Common::ErrorSite& site, Common::ErrorCode code, const char16_t* text,
                              int64_t trace_level = kPorTraceLevel);

}  // namespace Por
