// Components: objects that carry a number and a name and hand out their
// interfaces by type name, so that a caller holding only the component can
// ask for the interface it needs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>

namespace Common {

class DynamicCaster {
 public:
  // The interface registered under `type_name`; null for a null name or a
  // name nobody registered.
  virtual void* CastByTypeName(const char* type_name) = 0;

 protected:
  virtual ~DynamicCaster() = default;
};

// Keeps the registered interfaces in a map from type name to pointer.
class DynamicCasterImpl : public virtual DynamicCaster {
 public:
  void* CastByTypeName(const char* type_name) override;

 protected:
  ~DynamicCasterImpl() override = default;
  // The key is the run-time type name of a pointer to the interface.
  template <class Interface>
  void RegisterInterface(Interface* pointer) {
    interfaces_[typeid(Interface*).name()] = pointer;
  }

 private:
  std::map<std::string, void*> interfaces_;
};

// The interface `Interface` of `caster`, null when it offers none.
template <class Interface>
Interface* CastTo(DynamicCaster& caster) {
  return static_cast<Interface*>(caster.CastByTypeName(typeid(Interface*).name()));
}

}  // namespace Common

namespace ComponentManagement {

class Component : public virtual Common::DynamicCasterImpl {
 public:
  virtual uint32_t GetComponentNumber() const = 0;
  virtual std::string GetComponentName() const = 0;
  virtual uint64_t GetComponentValue() const = 0;
  virtual uint64_t GetComponentConstant() const { return 1; }
  // Life-cycle hooks; a component that needs none keeps these.
  virtual void OnLoad() {}
  virtual void OnStart() {}
  virtual void OnStop() {}
  virtual void OnUnload() {}

 protected:
  ~Component() override = default;
};

}  // namespace ComponentManagement

namespace Core {

// A component whose number, name and value are fixed at construction.
class SimpleComponentBase : public virtual ComponentManagement::Component {
 public:
  SimpleComponentBase(uint32_t number, std::string name, uint64_t value)
      : number_(number), name_(std::move(name)), value_(value) {}

  uint32_t GetComponentNumber() const override { return number_; }
  std::string GetComponentName() const override { return name_; }
  uint64_t GetComponentValue() const override { return value_; }

 protected:
  ~SimpleComponentBase() override = default;

 private:
  uint32_t number_;
  std::string name_;
  uint64_t value_;
};

}  // namespace Core
