// The time span types.
// Registered in this order before main runs and released in reverse at
// exit; nothing refers to these statics, so the module is linked as an
// object.
#include "enterprise/serialize/type_registry.h"

namespace {

const Serialization::TypeRegistration kTypes[] = {
    "Common::TimePeriod",
    "Common::TimeInterval",
};

}  // namespace
