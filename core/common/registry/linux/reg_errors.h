// Error values of the registry: catalogue texts, the module's site tags and
// the record kinds that carry one named UTF-16 parameter.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

namespace Common::Registry {

inline constexpr ErrorModule kRegModule{0x0EA2A924, 0x4E2A5D59, "core/common/registry/linux/reg_linux"};

// The catalogue text of `id`, or `english` while the catalogue has none.
const char16_t* CatalogText(MessageId id, const char16_t* english);

// A registry error whose text is catalogue entry `message`.
Error RegError(const ErrorSite& site, ErrorCode code, MessageId message, const char16_t* english);

// Errors with one named parameter: "Key", "Value" or "path".
enum class RegParam { Key, Value, Path };
Error RegParamError(const ErrorSite& site, ErrorCode code, const char16_t* text, RegParam param,
                    const std::u16string& value);

// The errors of the node layer and the items, by code.
Error NotSupported(uint32_t line, const char* function);
Error DeletedItem(uint32_t line, const char* function);
Error ValueReadFailed(uint32_t line, const char* function);

}  // namespace Common::Registry
