// The word of a list nearest to one that is not in it, for messages that
// name a mistake and what was probably meant ("Chargersetup": "ChargerSetup").
#pragma once

#include <string>
#include <vector>

namespace vboard {

// The candidate with the fewest single-character edits from word, letter
// case ignored; the first of equals. "" when there are no candidates.
std::string ClosestWord(const std::string& word, const std::vector<std::string>& candidates);

// "a, b, c"
std::string JoinWords(const std::vector<std::string>& words);

}  // namespace vboard
