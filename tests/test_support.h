// Fixtures for tests that need a working directory with a drive map and a
// music folder: each test gets a fresh temp folder, made the working
// directory, with KESTRO_DRIVES pointing at its "drives" folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/dokan.h"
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

// Sets an environment variable for the life of this object (and the
// processes started meanwhile), then puts back what it held; a variable
// that was not set is left empty.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::string before_;
};

// Runs `body` with standard error captured; returns what it wrote.
std::string captureStandardError(const std::function<void()>& body);

// A file whose ID3v2.3 tag holds a title and an artist, before some audio.
Bytes taggedFile(const std::string& title, const std::string& artist);

// Builds (or opens) the catalogue in the working directory, expecting no
// failure; returns the trace.
std::string buildCatalogue();

// Brings the catalogue in the working directory up to date as --refresh
// does, expecting no failure; returns the trace.
std::string refreshCatalogue();

// A listing's entries as a fill function saw them: recordEntry appends each
// to *recorded, which the test points at its own vector.
struct RecordedEntry {
  std::string name;
  std::uint32_t attributes;
  std::uint64_t size;
  bool operator==(const RecordedEntry& other) const {
    return name == other.name && attributes == other.attributes && size == other.size;
  }
};
extern std::vector<RecordedEntry>* recorded;
int recordEntry(WIN32_FIND_DATAW* findData, DOKAN_FILE_INFO* fileInfo);

// Rows of an SQL query on "files.db" in the working directory, each row's
// columns joined with "|" (null as "NULL").
std::vector<std::string> queryRows(const std::string& sql);

// What "files.db" in the working directory holds, without the keys that
// tie its rows together: the names of its tables and indexes, each file's
// row, each tag row and each remembered file state, named by the file's
// folder and name, sorted. Two catalogues of the same files compare equal
// however their keys were handed out.
std::vector<std::string> catalogueWithoutKeys();

}  // namespace kestro::testing
