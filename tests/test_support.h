// Fixtures for tests that need a working directory with a drive map and a
// music folder: each test gets a fresh temp folder, made the working
// directory, with KESTRO_DRIVES pointing at its "drives" folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "testing/id3_writer.h"

namespace kestro::testing {

class TempWorkspace {
 public:
  TempWorkspace();
  ~TempWorkspace();
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const std::string& root() const { return root_; }
  // Host path of the music folder "c:\test\".
  std::string musicFolder() const;
  // Writes a file below the music folder.
  void addMusicFile(const std::string& relativePath, const Bytes& bytes) const;

 private:
  std::string root_;
  std::string previousDirectory_;
};

// Runs `body` with standard error captured; returns what it wrote.
std::string captureStandardError(const std::function<void()>& body);

// Rows of an SQL query on "files.db" in the working directory, each row's
// columns joined with "|" (null as "NULL").
std::vector<std::string> queryRows(const std::string& sql);

}  // namespace kestro::testing
