// Meta-information of the product's serialisable types: every registered
// type carries the trait "Is" with its full name, and some types carry
// traits per field ("Obscured" marks the fields whose text the obscurer is
// meant for). Modules register their types in statics before main runs
// and release them at exit; nothing changes in between.
#pragma once

#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Serialization {

// One trait; all three texts are literals that live as long as the program.
struct MetaInfoTrait {
  const char* name;        // "Is", "Obscured"
  const char* value_kind;  // "StringValue" for a text, "NilValue" for none
  const char* value;       // "" for "NilValue"
};
using MetaInfoTraits = std::vector<MetaInfoTrait>;

inline constexpr MetaInfoTrait kObscuredTrait{"Obscured", "NilValue", ""};

// Field names compare by their text, wherever it is kept.
struct FieldNameLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using FieldMetaInfo = std::map<const char*, std::shared_ptr<MetaInfoTraits>, FieldNameLess>;

// The registration of one type, as a module-level static: it owns the
// type's traits and keeps it in the process-wide index while it lives.
class TypeRegistration {
 public:
  // `full_name`: namespace, "::" and type name, a literal.
  TypeRegistration(const char* full_name);  // NOLINT(google-explicit-constructor): tables of literals
  ~TypeRegistration();
  TypeRegistration(const TypeRegistration&) = delete;
  TypeRegistration& operator=(const TypeRegistration&) = delete;

  const char* Name() const { return name_; }
  const std::shared_ptr<MetaInfoTraits>& Traits() const { return traits_; }

 private:
  const char* name_;
  std::shared_ptr<MetaInfoTraits> traits_;
};

// The field traits of one type, as a module-level static; each field gets
// one new vector holding its trait.
class FieldRegistration {
 public:
  FieldRegistration(const char* type_name, std::initializer_list<std::pair<const char*, MetaInfoTrait>> fields);
  ~FieldRegistration();
  FieldRegistration(const FieldRegistration&) = delete;
  FieldRegistration& operator=(const FieldRegistration&) = delete;

  const char* TypeName() const { return type_name_; }
  const FieldMetaInfo& Fields() const { return fields_; }

 private:
  const char* type_name_;
  FieldMetaInfo fields_;
};

// Read access, for tests and serialisers: the traits of a registered type
// (null when none is registered), its field traits (null when it has
// none), and every registered name in the order of registration.
std::shared_ptr<const MetaInfoTraits> GetTypeMetaInfo(const std::string& full_name);
const FieldMetaInfo* GetFieldMetaInfo(const std::string& full_name);
std::vector<std::string> GetRegisteredTypeNames();

}  // namespace Serialization
