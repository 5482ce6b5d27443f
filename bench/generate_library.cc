// Writes a synthetic tagged library for the benchmarks: COUNT files in
// nested folders (artist/album/track), with ID3v2.3 and v2.4 tags in several
// encodings and an ID3v1 tag on some, so reading them exercises the usual
// paths of a real collection. Artists get about 100 files each, albums 10.
// From 100,000 files on, exactly 10,000 files, spread evenly over the library
// (every COUNT/10000th), have the genre Blues instead of their turn in the
// genre cycle, so that /genre=Blues lists 10,000 files at every such size;
// smaller libraries are left as they were, and every file keeps a genre.
//
// With --mixed, the same tags go into files of five formats in turn: MP3
// (as above), FLAC, M4A, Ogg Vorbis and WMA, each with its own kind of tag,
// for a rebuild with --all-formats. --mixed-wide writes them with more tags
// besides, each in its format's place: album artist, composer, a date,
// grouping, a MOOD of the user's own and a second genre, for a rebuild that
// reads them with --tags and --each-value against one of the four tags
// from the same files.
//
// With --retag ROUND, over a library it wrote before with the same COUNT,
// it rewrites only every 100th file (1% of them), its title ending with
// " (retag ROUND)", for a refresh that finds those files changed: each
// round changes them again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/container_writer.h"
#include "testing/id3_writer.h"

using kestro::testing::Bytes;
using kestro::testing::Id3v2Writer;
using kestro::testing::TextEncoding;

// A TXXX frame's body: Latin-1, the description, then the value.
Bytes userText(const std::string& description, const std::string& value) {
  Bytes body{0};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), value.begin(), value.end());
  return body;
}

int main(int argc, char** argv) {
  const bool wide = argc == 4 && std::strcmp(argv[3], "--mixed-wide") == 0;
  const bool mixed = wide || (argc == 4 && std::strcmp(argv[3], "--mixed") == 0);
  const bool retag = argc == 5 && std::strcmp(argv[3], "--retag") == 0;
  if (argc != 3 && !mixed && !retag) {
    std::fprintf(stderr, "usage: generate_library FOLDER COUNT [--mixed | --mixed-wide | --retag ROUND]\n");
    return 2;
  }
  constexpr long kRetaggedEvery = 100;
  const std::string folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const long bluesEvery = count >= 100000 ? count / 10000 : 0;
  const Bytes audio = kestro::testing::mpegAudio(2);
  const char* genres[] = {"(17)", "Jazz", "8", "(52)Electronic", "Pop", "(13)"};
  const TextEncoding encodings[] = {TextEncoding::kLatin1, TextEncoding::kUtf16,
                                    TextEncoding::kUtf8};
  for (long i = 0; i < count; ++i) {
    const long artist = i / 100;
    const long album = i / 10;
    const std::string artistName = "Artist " + std::to_string(artist);
    const std::string albumName = "Album " + std::to_string(album);
    if (retag && i % kRetaggedEvery != 0) continue;
    // The file keeps its name: only its tags change.
    const std::string name = "Track " + std::to_string(i);
    const std::string title = retag ? name + " (retag " + argv[4] + ")" : name;
    const int version = i % 3 == 2 ? 4 : 3;
    // A name from the ID3v1 list: free text would catalogue no genre at all.
    const bool isBlues = bluesEvery > 0 && i % bluesEvery == 0 && i / bluesEvery < 10000;
    Id3v2Writer tag(version);
    const TextEncoding encoding = encodings[i % (version == 4 ? 3 : 2)];
    tag.text("TIT2", title, encoding)
        .text("TALB", albumName, encoding)
        .text("TPE1", artistName, encoding)
        .text("TCON", isBlues ? "Blues" : genres[i % 6], encoding)
        .text("TRCK", std::to_string(i % 10 + 1));
    // The wider tags' values repeat as real ones do: an album artist and a
    // composer per artist, a year per album, a mood and a second genre in
    // turn.
    const std::string albumArtist = "Band " + std::to_string(artist);
    const std::string composer = "Composer " + std::to_string(artist % 50);
    const std::string year = std::to_string(1960 + album % 60);
    const std::string grouping = "Group " + std::to_string(album % 20);
    const std::string mood = i % 3 == 0 ? "calm" : i % 3 == 1 ? "bright" : "dark";
    const std::string secondGenre = i % 2 == 0 ? "Rock" : "Ambient";
    if (wide) {
      tag.text("TPE2", albumArtist, encoding)
          .text("TCOM", composer, encoding)
          .text(version == 4 ? "TDRC" : "TYER", year)
          .text("TIT1", grouping, encoding)
          .raw("TXXX", userText("MOOD", mood));
    }
    tag.padding(256);
    Bytes file = kestro::testing::concat({tag.bytes(), audio});
    if (i % 4 == 0) {
      kestro::testing::Id3v1Fields v1;
      v1.title = title;
      v1.artist = artistName;
      v1.album = albumName;
      v1.genre = 17;
      file = kestro::testing::concat({file, kestro::testing::id3v1(v1)});
    }
    std::string extension = ".mp3";
    if (mixed && i % 5 != 0) {
      using namespace kestro::testing;
      const std::string genre = isBlues ? "Blues" : genres[i % 6];
      std::vector<std::string> fields = {"TITLE=" + title, "ALBUM=" + albumName,
                                         "ARTIST=" + artistName, "GENRE=" + genre};
      if (wide) {
        fields.insert(fields.end(), {"GENRE=" + secondGenre, "ALBUMARTIST=" + albumArtist, "COMPOSER=" + composer,
                                     "DATE=" + year + "-05-01", "GROUPING=" + grouping, "MOOD=" + mood});
      }
      switch (i % 5) {
        case 1:
          file = flacFile(vorbisComment(fields));
          extension = ".flac";
          break;
        case 2:
          if (wide) {
            file = mp4File({mp4Text("\xA9nam", {title}), mp4Text("\xA9" "alb", {albumName}),
                            mp4Text("\xA9" "ART", {artistName}), mp4Text("\xA9gen", {genre, secondGenre}),
                            mp4Text("aART", {albumArtist}), mp4Text("\xA9wrt", {composer}),
                            mp4Text("\xA9" "day", {year}), mp4Text("\xA9grp", {grouping}),
                            mp4Freeform("com.apple.iTunes", "MOOD", {mood})});
          } else {
            file = mp4File({mp4Text("\xA9nam", {title}), mp4Text("\xA9" "alb", {albumName}),
                            mp4Text("\xA9" "ART", {artistName}), mp4Text("\xA9gen", {genre})});
          }
          extension = ".m4a";
          break;
        case 3:
          file = oggFile(OggCodec::kVorbis, vorbisComment(fields));
          extension = ".ogg";
          break;
        default:
          if (wide) {
            file = asfFile(title, artistName,
                           {{"WM/AlbumTitle", 0, albumName}, {"WM/Genre", 0, genre}, {"WM/Genre", 0, secondGenre},
                            {"WM/AlbumArtist", 0, albumArtist}, {"WM/Composer", 0, composer},
                            {"WM/Year", 0, year}, {"WM/ContentGroupDescription", 0, grouping},
                            {"MOOD", 0, mood}});
          } else {
            file = asfFile(title, artistName, {{"WM/AlbumTitle", 0, albumName}, {"WM/Genre", 0, genre}});
          }
          extension = ".wma";
          break;
      }
    }
    const std::string path = folder + "/" + artistName + "/" + albumName + "/" + name + extension;
    if (!kestro::testing::writeFile(path, file)) {
      std::fprintf(stderr, "generate_library: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
