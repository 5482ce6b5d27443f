// Times indexFileNames() over a catalogue of COUNT files written straight
// into files.db in FOLDER (no music is read), against its floor: reading
// the same rows, in the same order, without naming anything. The names are
// those of a library of artist/album/track folders where names are shared
// as in real ones: every album opens with "01 Intro.mp3" (one name for a
// tenth of the files), most tracks share their name with three others, a
// few albums of different artists share the album's name, and every
// seventh file has a name of its own.
// Then times updateFileNames() for a batch of 500 changed files, as a
// --watch --playable volume applies one: with and without files of the name
// a tenth of the library shares.
// Prints "floor_s kestro_s suffixed index_MiB shared_batch_s batch_s",
// medians of RUNS runs.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_file.h"
#include "catalogue/database_wrapper.h"
#include "views/unique_file_names.h"

namespace {

double secondsOf(void (*body)()) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void readRows() {
  kestro::Statement files(kestro::catalogueConnection(),
                          "SELECT key,filename,path FROM files ORDER BY filename");
  std::size_t bytes = 0;
  while (files.step() == SQLITE_ROW) {
    bytes +=
        files.columnTextView(1).value_or("").size() + files.columnTextView(2).value_or("").size();
  }
  if (bytes == 0) std::fprintf(stderr, "no rows\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: index_names FOLDER COUNT\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const char* runsText = std::getenv("RUNS");
  const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 5;
  std::filesystem::create_directories(folder / "drives" / "c:" / "test");
  std::filesystem::current_path(folder);
  ::setenv("KESTRO_DRIVES", (folder / "drives").c_str(), 1);
  std::filesystem::remove(kestro::catalogueFile());

  kestro::DatabaseWrapper wrapper;
  if (!wrapper.ok()) {
    std::fprintf(stderr, "%s\n", wrapper.failure().c_str());
    return 1;
  }
  wrapper.createTagTable("title");
  kestro::Connection& connection = kestro::catalogueConnection();
  connection.execute("BEGIN");
  kestro::Statement insert(connection, "INSERT INTO files (filename,path) VALUES (?,?)");
  char name[64];
  for (long i = 0; i < count; ++i) {
    const long track = i % 10 + 1;
    const long album = i / 10;
    if (track == 1) {
      std::snprintf(name, sizeof name, "01 Intro.mp3");
    } else if (i % 7 == 0) {
      std::snprintf(name, sizeof name, "%02ld Unique %ld.mp3", track, i);
    } else {
      std::snprintf(name, sizeof name, "%02ld Song %ld.mp3", track, i / 40);
    }
    const std::string albumName =
        album % 50 == 0 ? "Greatest Hits" : "Album " + std::to_string(album);
    insert.reset();
    insert.bindText(1, name);
    insert.bindText(2, std::string(kestro::kMusicFolder) + "Artist " + std::to_string(i / 100) +
                           "\\" + albumName + "\\");
    insert.step();
  }
  connection.execute("COMMIT");

  std::vector<double> floor, kestro;
  long before = 0, after = 0;
  for (int run = 0; run < runs; ++run) {
    floor.push_back(secondsOf(readRows));
    // The first index is the one that grows the process; later ones reuse
    // what the one before them freed.
    if (run == 0) before = residentKiB();
    kestro.push_back(secondsOf(kestro::indexFileNames));
    if (run == 0) after = residentKiB();
  }
  // How many files carry a suffix: those whose listed name is not their own.
  long suffixed = 0;
  kestro::Statement files(connection, "SELECT key,filename,path FROM files");
  while (files.step() == SQLITE_ROW) {
    const std::string fileName(files.columnTextView(1).value_or(""));
    if (kestro::uniqueFileName(files.columnInt64(0),
                               std::string(files.columnTextView(2).value_or("")),
                               fileName) != fileName) {
      ++suffixed;
    }
  }
  // What --watch --playable pays for a batch: 500 files of the catalogue
  // changed, brought into the index by what changed; once among the files
  // of a name a tenth of the library shares, once among the others.
  const auto timeBatch = [&](const char* where) {
    std::vector<kestro::ChangedFile> batch;
    kestro::Statement album(connection, std::string("SELECT key,path,filename FROM files ") + where +
                                            " ORDER BY key LIMIT 500");
    while (album.step() == SQLITE_ROW) {
      batch.push_back({album.columnInt64(0), std::string(album.columnTextView(1).value_or("")),
                       std::string(album.columnTextView(2).value_or(""))});
    }
    std::vector<double> updates;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      kestro::updateFileNames(batch);
      updates.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(updates);
  };
  const double withShared = timeBatch("");
  const double withoutShared = timeBatch("WHERE filename <> '01 Intro.mp3'");
  std::printf("%.4f %.4f %ld %.1f %.4f %.4f\n", median(floor), median(kestro), suffixed,
              static_cast<double>(after - before) / 1024, withShared, withoutShared);
  return 0;
}
