// Common::TokenEnumerator: walks a list of tokens (the arguments of a
// command line). A new enumerator stands on the first token.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace Common {

inline constexpr ErrorCode kNoDataAvailable = 11;

class TokenEnumerator : public NonCopyable {
 public:
  virtual ~TokenEnumerator() = default;
  // True while the position is not past the last token.
  virtual bool HasToken() const = 0;
  // A copy of the current token; throws Common::Error 11 past the end.
  virtual std::u16string GetToken() const = 0;
  // Moves to the following token; throws Common::Error 11 when already past the end.
  virtual void Next() = 0;
};

std::unique_ptr<TokenEnumerator> MakeTokenEnumerator(std::vector<std::u16string> tokens);

}  // namespace Common
