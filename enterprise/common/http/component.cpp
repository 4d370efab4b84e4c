/*
 * Finds a registered interface by its name's text; null is turned away before becoming a
 * std::string.
 */
#include "enterprise/common/http/component.h"

namespace Common {

void* DynamicCasterImpl::CastByTypeName(const char* type_name) {
  if (type_name == nullptr) return nullptr;
  auto found = interfaces_.find(type_name);
  return found == interfaces_.end() ? nullptr : found->second;
}

}  // namespace Common
