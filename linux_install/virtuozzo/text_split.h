// Splitting a text at delimiters, over the token analyser: the SDK version
// "6.10" at "." gives "6" and "10".
#pragma once

#include <set>
#include <string>
#include <vector>

// Appends the pieces of `text` between the delimiters, in order; an empty
// text gives none, an empty delimiter set the text whole. Throws the
// analyser's Common::Error for an empty delimiter.
void TokenizeWithDelimiters(const std::u16string& text, const std::set<std::u16string>& delimiters,
                            std::vector<std::u16string>& pieces);

// TokenizeWithDelimiters with the one delimiter.
void SplitAtDelimiter(const std::u16string& text, const std::u16string& delimiter,
                      std::vector<std::u16string>& pieces);
