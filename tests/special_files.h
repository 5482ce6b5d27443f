// Entries of a music folder that only the platform can make, for the tests
// of hostile input: on Linux a FIFO and a file nobody may read; on Windows a
// file held open without sharing, which nobody else may open, for as long
// as this object lives.
#pragma once

#include <cstddef>
#include <string>

namespace kestro::testing {

class SpecialFiles {
 public:
  // `folder` is a host path ending with a separator.
  explicit SpecialFiles(const std::string& folder);
  ~SpecialFiles();
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;

  // How many entries were made.
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
  void* held_ = nullptr;
};

}  // namespace kestro::testing
