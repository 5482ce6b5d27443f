// The genre a TCON frame states. Its values are genre numbers or free text;
// ID3v2.3 writes numbers in parentheses before an optional refinement
// ("(17)", "(4)Eurodisco", "(RX)(17)"), and "((" stands for a literal "(".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestro {

// The number of the first entry that is a genre number (leading zeros
// allowed, trailing blanks ignored; numbers of 148 and more included, they
// name no genre) or one of the ID3v1 genre names; none when no entry is.
std::optional<int> genreOfFrameValues(const std::vector<std::string>& values);

}  // namespace kestro
