// Concrete Por units for the tests, written in a one-line notation:
//
//   nil   nokind (a unit whose Accept visits nothing)
//   boolean:true  byte:255  sbyte:-1  word:7  sword:-7  dword:5  sdword:5
//   qword:0xFFFFFFFFFFFFFFFF  sqword:-1  double:1.5  double:nan  double:-0
//   blob:01ff (hex bytes; "blob:" is empty)
//   guid:00112233-4455-6677-8899-AABBCCDDEEFF
//   string:"text with \" \\ \u00E9"   error:5 (a plain record with that code; 0 is success)
//   array[dword:1, dword:2]   composite(a=dword:1, a=dword:2, =nil)
//   any unit followed by traits: dword:5{Greater=dword:3, Less=dword:9}
//
// Names are runs of letters, digits, '_' and '$', possibly empty.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "enterprise/common/por/traits_holder.h"
#include "enterprise/common/por/views.h"

namespace PorKit {

// What a unit holds: one value view, handed to readers by Accept.
class Value {
 public:
  virtual ~Value() = default;
  virtual void Accept(Por::View::UnitReader& reader) const = 0;
};

class Unit final : public Por::View::Unit {
 public:
  explicit Unit(std::unique_ptr<Value> value) : value_(std::move(value)) {}
  void Accept(Por::View::UnitReader& reader) const override { value_->Accept(reader); }
  const Por::View::Traits& GetTraits() const override { return traits_; }
  Por::TraitsHolder& Traits() { return traits_; }
  // Adds a trait through the holder; `destroyed`, when set, counts the
  // trait's destructions.
  Unit& AddTrait(const std::string& name, std::unique_ptr<Unit> value, int* destroyed = nullptr);

 private:
  std::unique_ptr<Value> value_;
  Por::TraitsHolder traits_;
};
using UnitPtr = std::unique_ptr<Unit>;

class Trait final : public Por::View::Trait {
 public:
  Trait(std::string name, UnitPtr unit, int* destroyed = nullptr)
      : name_(std::move(name)), unit_(std::move(unit)), destroyed_(destroyed) {}
  ~Trait() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  const Por::ItemName& GetName() const override { return name_; }
  const Por::View::Unit& GetUnit() const override { return *unit_; }

 private:
  Por::ItemName name_;
  UnitPtr unit_;
  int* destroyed_;
};

class Property final : public Por::View::Property {
 public:
  Property(std::string name, UnitPtr unit) : name_(std::move(name)), unit_(std::move(unit)) {}
  const Por::ItemName& GetName() const override { return name_; }
  const Por::View::Unit& GetUnit() const override { return *unit_; }

 private:
  Por::ItemName name_;
  UnitPtr unit_;
};

// Throws std::invalid_argument naming the position of a syntax error.
UnitPtr Parse(std::string_view notation);
// The notation of a unit (errors show their first code only).
std::string Format(const Por::View::Unit& unit);

UnitPtr MakeUnit(std::unique_ptr<Value> value);
UnitPtr ErrorUnit(const Common::Error& error);
UnitPtr ArrayUnit(std::vector<UnitPtr> elements);
UnitPtr CompositeUnit(std::vector<std::unique_ptr<Property>> properties);

}  // namespace PorKit
