// Double dispatch over the values of two units: the left unit's Accept
// reaches a LeftResolver, which lets the right unit's Accept reach a
// RightResolver holding the left view; the pair of view types picks the
// operation's overload, so every one of the 17 x 17 kind pairs is a cell of
// the operation. All resolvers live on the caller's stack.
//
// An operation is a type with `using Result = ...;` and a call operator
// `Result operator()(const LeftView&, const RightView&) const` for every
// pair of view types (usually one template with `if constexpr`).
#pragma once

#include "enterprise/common/por/views.h"

namespace Por::Util::BinaryValueOperation {

template <typename Op, typename LeftView>
class RightResolver {
 public:
  RightResolver(typename Op::Result& result, const LeftView& left) : result_(result), left_(left) {}
  template <typename RightView>
  void operator()(const RightView& right) {
    result_ = Op()(left_, right);
  }

 private:
  typename Op::Result& result_;
  const LeftView& left_;
};

template <typename Op>
class LeftResolver {
 public:
  LeftResolver(typename Op::Result& result, const View::Unit& right) : result_(result), right_(right) {}
  template <typename LeftView>
  void operator()(const LeftView& left) {
    RightResolver<Op, LeftView> cell(result_, left);
    View::Detail::UnitVisitorAdaptor<RightResolver<Op, LeftView>> reader(cell);
    right_.Accept(reader);
  }

 private:
  typename Op::Result& result_;
  const View::Unit& right_;
};

// Runs `Op` on the values of `left` and `right`; `result` keeps its value
// when a unit visits no kind.
template <typename Op>
void Apply(const View::Unit& left, const View::Unit& right, typename Op::Result& result) {
  LeftResolver<Op> resolver(result, right);
  View::Detail::UnitVisitorAdaptor<LeftResolver<Op>> reader(resolver);
  left.Accept(reader);
}

}  // namespace Por::Util::BinaryValueOperation
