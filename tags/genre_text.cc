#include "tags/genre_text.h"

#include "tags/genre_names.h"

namespace kestro {
namespace {

// Any number past the last genre names none; larger ones are kept at this.
constexpr int kPastEveryGenre = 256;

std::optional<int> genreOfEntry(const std::string& entry) {
  std::string digits = entry;
  while (!digits.empty() && digits.back() == ' ') digits.pop_back();
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    int number = 0;
    for (const char digit : digits) {
      number = number * 10 + (digit - '0');
      if (number >= kPastEveryGenre) return kPastEveryGenre;
    }
    return number;
  }
  return genreNumberOfName(entry);
}

// The entries of one value: each "(...)" at its start, then the rest.
std::vector<std::string> entriesOf(const std::string& value) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (value.compare(at, 1, "(") == 0 && value.compare(at, 2, "((") != 0) {
    const std::size_t close = value.find(')', at);
    if (close == std::string::npos) break;
    entries.push_back(value.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  if (value.compare(at, 2, "((") == 0) ++at;
  if (at < value.size() || entries.empty()) entries.push_back(value.substr(at));
  return entries;
}

}  // namespace

std::optional<int> genreOfFrameValues(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    for (const std::string& entry : entriesOf(value)) {
      if (auto number = genreOfEntry(entry)) return number;
    }
  }
  return std::nullopt;
}

}  // namespace kestro
