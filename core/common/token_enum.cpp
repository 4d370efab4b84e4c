/*
 * Keeps a private copy of the token list and an index into it. Reading and advancing both check
 * HasToken first and throw the same no-data error at the end.
 */
#include "core/common/token_enum.h"

#include "core/common/message_catalog.h"

namespace Common {

namespace {

constexpr ErrorModule kModule{0x37B0AAD5, 0x61C5C160, "core/common/token_enum"};
constexpr MessageId kNoDataText = 1006;  // "Failed to get data. No data is available."

class TokenEnumeratorImpl final : public TokenEnumerator {
 public:
  explicit TokenEnumeratorImpl(std::vector<std::u16string> tokens) : tokens_(std::move(tokens)) {}
  bool HasToken() const override { return position_ < tokens_.size(); }
  std::u16string GetToken() const override {
    if (!HasToken()) throw Error(kModule.Site("GetToken", 96), kNoDataAvailable, GetMessageTextW(kNoDataText));
    return tokens_[position_];
  }
  void Next() override {
    if (!HasToken()) throw Error(kModule.Site("Next", 105), kNoDataAvailable, GetMessageTextW(kNoDataText));
    // The check above keeps the index from passing the size: with two tokens, Next succeeds twice
    // and throws on the third call. An empty list throws at once.
    ++position_;
  }

 private:
  std::vector<std::u16string> tokens_;
  size_t position_ = 0;
};

}  // namespace

std::unique_ptr<TokenEnumerator> MakeTokenEnumerator(std::vector<std::u16string> tokens) {
  return std::make_unique<TokenEnumeratorImpl>(std::move(tokens));
}

}  // namespace Common
