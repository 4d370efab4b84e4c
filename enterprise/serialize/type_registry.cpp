/*
 * Keeps a process-wide index of type and field registrations and answers lookups from it. A
 * registration's constructor adds its own address to the index and its destructor takes it out, so
 * the index owns nothing and holds only living objects. Lookups walk the lists in registration
 * order and return the first match by full name.
 */
#include "enterprise/serialize/type_registry.h"

#include <algorithm>

namespace Serialization {
namespace {

// Filled on the start-up thread before any other thread exists and
// read-only afterwards, so it takes no lock.
struct Index {
  std::vector<const TypeRegistration*> types;
  std::vector<const FieldRegistration*> fields;
};

// Built by the first registration, so it outlives every registration.
Index& TheIndex() {
  // A function-local static is ready whatever order the modules' statics are initialised in.
  static Index index;
  return index;
}

// Removes the address and keeps the others in order.
template <typename T>
void Forget(std::vector<const T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TypeRegistration::TypeRegistration(const char* full_name)
    : name_(full_name), traits_(std::make_shared<MetaInfoTraits>()) {
  traits_->push_back({"Is", "StringValue", full_name});
  TheIndex().types.push_back(this);
}

TypeRegistration::~TypeRegistration() { Forget(TheIndex().types, static_cast<const TypeRegistration*>(this)); }

FieldRegistration::FieldRegistration(const char* type_name,
                                     std::initializer_list<std::pair<const char*, MetaInfoTrait>> fields)
    : type_name_(type_name) {
  for (const auto& [field, trait] : fields) {
    // A field listed twice gets a fresh vector each time, so its last trait wins.
    fields_[field] = std::make_shared<MetaInfoTraits>();
    fields_[field]->push_back(trait);
  }
  TheIndex().fields.push_back(this);
}

FieldRegistration::~FieldRegistration() { Forget(TheIndex().fields, static_cast<const FieldRegistration*>(this)); }

std::shared_ptr<const MetaInfoTraits> GetTypeMetaInfo(const std::string& full_name) {
  for (const TypeRegistration* type : TheIndex().types)
    if (full_name == type->Name()) return type->Traits();
  return nullptr;
}

// The result points into the registration and is valid only while that lives.
const FieldMetaInfo* GetFieldMetaInfo(const std::string& full_name) {
  for (const FieldRegistration* fields : TheIndex().fields)
    if (full_name == fields->TypeName()) return &fields->Fields();
  return nullptr;
}

std::vector<std::string> GetRegisteredTypeNames() {
  std::vector<std::string> names;
  for (const TypeRegistration* type : TheIndex().types) names.emplace_back(type->Name());
  return names;
}

}  // namespace Serialization
