// Writes a small library of every format read with --all-formats, each file
// a case where readers may part ways (fallbacks, leading tags, freeform and
// extension values, genre spellings), named with the extension players
// expect. bench/compare_readers catalogues it and sets TagLib and mutagen
// beside kestro.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testing/container_writer.h"
#include "testing/id3_writer.h"

using namespace kestro::testing;

// Builds every file in memory before the first is written, so a wrong argument count ends with 2
// and leaves nothing behind.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_comparison_library FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Goes in front of a FLAC, an Ogg and an M4A stream whose own tag holds only the title "Native".
  // The title a reader reports shows which tag it prefers, and "ID3 Artist" shows whether it fills
  // gaps from the leading one.
  const Bytes id3 = Id3v2Writer(3).text("TIT2", "ID3 Title").text("TPE1", "ID3 Artist").bytes();
  Id3v1Fields fields;
  fields.title = "V1 Title";
  fields.artist = "V1 Artist";
  fields.album = "V1 Album";
  // Zero is a real entry of the ID3v1 list, Blues, and not a missing genre.
  fields.genre = 0;
  // An ID3v1 tag is looked for in a file's last 128 bytes, so this must stay the last part
  // wherever it is joined on, even after an APE tag.
  const Bytes v1 = id3v1(fields);
  // Shared by the FLAC files with misstated block lengths, so that only the lengths differ. Its
  // four fields alone take 7 + 8 + 9 + 10 = 34 bytes, already more than the 30 given for its block
  // in one of them.
  const Bytes comment = vorbisComment({"TITLE=T", "ALBUM=Al", "ARTIST=Ar", "GENRE=Jazz"});
  const Bytes monkeys = concat({Bytes{'M', 'A', 'C', ' '}, Bytes(60, 0)});
  // Literals such as "\xA9" "alb" are split because a hex escape takes in every hex digit after
  // it, and a is one; "\xA9nam" needs no split. The gnre bytes 0, 18 are a big-endian number
  // counted from one, so they mean ID3v1 genre 17, as "(17)" does in the first file.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"mp3 id3v2.mp3", concat({Id3v2Writer(4).text("TIT2", "T").text("TALB", "Al").text("TPE1", "Ar").text("TCON", "(17)").bytes(), mpegAudio(2)})},
      {"flac.flac", flacFile(vorbisComment({"TITLE=T", "ALBUM=Al", "ARTIST=Ar", "GENRE=Jazz"}))},
      {"flac after id3v2.flac", concat({id3, flacFile(vorbisComment({"TITLE=Native"}))})},
      {"flac empty album and id3v1.flac", concat({flacFile(vorbisComment({"TITLE=T", "ALBUM="})), v1})},
      {"flac album artist only.flac", flacFile(vorbisComment({"ALBUMARTIST=Band", "COMPOSER=Comp"}))},
      {"flac genre number.flac", flacFile(vorbisComment({"GENRE=(8)"}))},
      {"flac genre unknown.flac", flacFile(vorbisComment({"GENRE=Chillwave"}))},
      {"flac lower-case keys.flac", flacFile(vorbisComment({"title=t", "artist=a"}))},
      {"flac comment longer than its block.flac",
       flacStream({{1, Bytes(16, 0)}, {4, comment, 30}})},
      {"flac padding longer than it says.flac", flacStream({{1, Bytes(16, 0), 11}, {4, comment}})},
      {"flac picture longer than it says.flac",
       flacStream({{6, flacPicture("image/png", Bytes(64, 0x5A)), 80}, {4, comment}})},
      {"vorbis.ogg", oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=T", "ARTIST=Ar", "GENRE=Rock"}))},
      {"opus.opus", oggFile(OggCodec::kOpus, vorbisComment({"ALBUM=Al", "GENRE=13"}))},
      {"vorbis after id3v2.ogg", concat({id3, oggFile(OggCodec::kVorbis, vorbisComment({"TITLE=Native"}))})},
      {"m4a.m4a", mp4File({mp4Text("\xA9nam", {"T"}), mp4Text("\xA9" "alb", {"Al"}), mp4Text("\xA9" "ART", {"Ar"}), mp4Text("\xA9gen", {"Jazz"})})},
      {"m4a gnre.m4a", mp4File({Mp4Item{"gnre", {{0, {0, 18}}}}})},
      {"m4a conductor only.m4a", mp4File({mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"Cond"})})},
      {"m4a composer only.m4a", mp4File({mp4Text("\xA9wrt", {"Comp"})})},
      {"m4a after id3v2.m4a", concat({id3, mp4File({mp4Text("\xA9nam", {"Native"})})})},
      {"wma.wma", asfFile("T", "Ar", {{"WM/AlbumTitle", 0, "Al"}, {"WM/Genre", 0, "Jazz"}})},
      {"wma library values.wma", asfFile("T", "", {}, {{"WM/Composer", 0, "Comp"}}, {{"WM/AlbumArtist", 0, "Band"}, {"WM/AlbumTitle", 0, "Lib"}})},
      {"wma genre id.wma", asfFile("T", "", {{"WM/GenreID", 3, "17"}})},
      {"wma texts of length 0.wma",
       asfFile(std::nullopt, std::nullopt, {{"WM/AlbumTitle", 0, "Al"}})},
      {"wma empty texts.wma", asfFile("", "", {{"WM/AlbumTitle", 0, ""}})},
      {"ape end.ape", concat({monkeys, apeTag({{"Title", "T"}, {"Album Artist", "Band"}, {"Genre", "Rock"}})})},
      {"ape at start.ape", concat({apeTagWithoutFooter({{"Title", "Lead"}}), monkeys})},
      {"mp3 ape end.mp3", concat({mpegAudio(2), apeTag({{"Title", "Ape"}, {"Artist", "Ar"}}), v1})},
      {"mp3 ape at start.mp3", concat({apeTag({{"Title", "Lead"}}), mpegAudio(2)})},
      {"wav info.wav", waveInfoFile({{"INAM", "T"}, {"IART", "Ar"}, {"IGNR", "Jazz"}})},
  };
  // The names hold no slash, so every file lands directly in FOLDER.
  for (const auto& [name, bytes] : files) writeFile(folder + "/" + name, bytes);
  return 0;
}
