/*
 * Both functions end in one run of the token analyser, whose writer appends the pieces to the
 * caller's vector; a single delimiter is passed on as a set of one.
 */
#include "linux_install/virtuozzo/text_split.h"

#include <iterator>

#include "enterprise/common/strings/token_parser.h"

void TokenizeWithDelimiters(const std::u16string& text, const std::set<std::u16string>& delimiters,
                            std::vector<std::u16string>& pieces) {
  Core::ExpressionWriter writer(std::back_inserter(pieces));
  Core::RunTokenAnalyzer(text, {.tokens = delimiters, .escapement = u""}, writer);
}

void SplitAtDelimiter(const std::u16string& text, const std::u16string& delimiter,
                      std::vector<std::u16string>& pieces) {
  TokenizeWithDelimiters(text, {delimiter}, pieces);
}
