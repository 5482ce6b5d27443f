// Writes a small tagged music library into the folder named on the command
// line: a dozen files over a few artists, albums and genres, some with
// non-ASCII names and texts, for the demo and for trying the volume by hand.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/id3_writer.h"

namespace {

using kestro::testing::Id3v1Fields;
using kestro::testing::Id3v2Writer;
using kestro::testing::TextEncoding;

struct Track {
  std::string path, title, album, artist, genre;
  int version;
  TextEncoding encoding;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_library FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<Track> tracks = {
      {"Nordlys/Polar Nights/01 Aurora.mp3", "Aurora", "Polar Nights", "Nordlys", "(52)", 3, TextEncoding::kLatin1},
      {"Nordlys/Polar Nights/02 Fjord.mp3", "Fjord", "Polar Nights", "Nordlys", "(52)", 3, TextEncoding::kLatin1},
      {"Nordlys/Polar Nights/03 Snø.mp3", "Snø", "Polar Nights", "Nordlys", "Electronic", 4, TextEncoding::kUtf8},
      {"Café Tacvba/Re/01 La Ingrata.mp3", "La Ingrata", "Re", "Café Tacvba", "Rock", 4, TextEncoding::kUtf8},
      {"Café Tacvba/Re/02 El Metro.mp3", "El Metro", "Re", "Café Tacvba", "17", 4, TextEncoding::kUtf8},
      {"Мумий Тролль/Морская/01 Утекай.mp3", "Утекай", "Морская", "Мумий Тролль", "(17)", 3, TextEncoding::kUtf16},
      {"Мумий Тролль/Морская/02 Кот кота.mp3", "Кот кота", "Морская", "Мумий Тролль", "(17)", 3, TextEncoding::kUtf16},
      {"The Blue Notes/Late Set/01 So What's New.mp3", "So What's New", "Late Set", "The Blue Notes", "(8)", 3, TextEncoding::kLatin1},
      {"The Blue Notes/Late Set/02 Round Midnight.mp3", "Round Midnight", "Late Set", "The Blue Notes", "Jazz", 4, TextEncoding::kUtf8},
      {"The Blue Notes/Singles/Blue in Green.mp3", "Blue in Green", "", "The Blue Notes", "(8)", 3, TextEncoding::kLatin1},
      {"Loose/untitled demo.mp3", "untitled demo", "", "", "", 3, TextEncoding::kLatin1},
  };
  for (const Track& track : tracks) {
    Id3v2Writer tag(track.version);
    tag.text("TIT2", track.title, track.encoding);
    if (!track.album.empty()) tag.text("TALB", track.album, track.encoding);
    if (!track.artist.empty()) tag.text("TPE1", track.artist, track.encoding);
    if (!track.genre.empty()) tag.text("TCON", track.genre, track.encoding);
    tag.padding(64);
    if (!kestro::testing::writeFile(folder + "/" + track.path,
                                    kestro::testing::concat({tag.bytes(), kestro::testing::mpegAudio()}))) {
      std::fprintf(stderr, "make_demo_library: cannot write %s/%s\n", folder.c_str(), track.path.c_str());
      return 1;
    }
  }
  // An old file with an ID3v1 tag only, and a file that is not audio at all.
  Id3v1Fields old;
  old.title = "Tape Hiss";
  old.artist = "Nordlys";
  old.album = "Early Demos";
  old.genre = 26;  // Ambient
  kestro::testing::writeFile(folder + "/Nordlys/Early Demos/tape hiss.mp3",
                             kestro::testing::concat({kestro::testing::mpegAudio(), kestro::testing::id3v1(old)}));
  kestro::testing::writeFile(folder + "/notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
  std::printf("demo library written to %s\n", folder.c_str());
  return 0;
}
