// Writes seed inputs for the fuzzers: tag files good and hostile, and paths.
#include <cstdio>
#include <string>

#include "testing/container_writer.h"
#include "testing/hostile_files.h"
#include "testing/id3_writer.h"

// Fills two folders, one file per seed: the first gets whole tag files, the second bare volume
// paths. The names are fixed or counted, so each run uses the same ones as long as the lists stay
// in order.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds TAG_FILE_FOLDER PATH_FOLDER\n");
    return 2;
  }
  using namespace kestro::testing;
  const std::string files = argv[1], paths = argv[2];
  // One counter runs through both loops, so the second list continues the numbering instead of
  // reusing the names of the first.
  int n = 0;
  for (const auto& file : smallHostileFiles()) writeFile(files + "/hostile" + std::to_string(n++), file.bytes);
  for (const auto& file : otherFormatHostileFiles()) writeFile(files + "/hostile" + std::to_string(n++), file.bytes);
  // Shared by the FLAC and Ogg seeds below, so that they differ in container rather than in tags.
  // It has an empty value, a lower-case key and a genre written the ID3 way.
  const Bytes comment = vorbisComment({"TITLE=t", "ALBUM=", "artist=a", "GENRE=(17)"});
  writeFile(files + "/flac", concat({Id3v2Writer(3).text("TIT2", "x").bytes(), flacFile(comment)}));
  writeFile(files + "/vorbis", oggFile(OggCodec::kVorbis, comment));
  writeFile(files + "/opus", oggFile(OggCodec::kOpus, comment));
  writeFile(files + "/oggflac", oggFile(OggCodec::kFlac, comment));
  // Padding five bytes longer than it says, and a comment block whose
  // header says less than its comment holds.
  writeFile(files + "/flac short lengths", flacStream({{1, Bytes(16, 0), 11}, {4, comment, 9}}));
  writeFile(files + "/m4a", mp4File({mp4Text("\xA9nam", {"t", "u"}), Mp4Item{"gnre", {{0, {0, 3}}}}}));
  // The length is passed because a C string would end at the NUL, which separates the values of an
  // APE item: "a" and "b" here.
  writeFile(files + "/ape", concat({mpegAudio(1), apeTag({{"Title", std::string("a\0b", 3)}, {"Album Artist", "c"}})}));
  // The byte E9 is é in Latin-1 but is not valid UTF-8 on its own.
  writeFile(files + "/wavinfo", waveInfoFile({{"INAM", "t"}, {"IART", "caf\xE9"}}));
  writeFile(files + "/wma", asfFile("t", "a", {{"WM/GenreID", 3, "17"}}));
  writeFile(files + "/wma extension", asfFile("", "", {{"WM/Genre", 0, "x"}}, {{"WM/Composer", 0, "c"}},
                                              {{"WM/AlbumArtist", 0, "b"}, {"WM/GenreID", 5, "8"}}));
  writeFile(files + "/m4a freeform", mp4File({mp4Freeform("com.apple.iTunes", "CONDUCTOR", {"c"})}));
  // With no footer, and audio after it, this tag can be recognised only by its header at the start
  // of the file.
  writeFile(files + "/ape at start", concat({apeTagWithoutFooter({{"Artist", "a"}}), mpegAudio(1)}));
  writeFile(files + "/id3 ogg", concat({Id3v2Writer(3).text("TIT2", "x").bytes(), oggFile(OggCodec::kOpus, comment)}));
  writeFile(files + "/v23", concat({Id3v2Writer(3).text("TIT2", "T").text("TALB", "A").text("TPE1", "P").text("TCON", "(17)Rock").bytes(), mpegAudio(1)}));
  // There is a TPE2 but no TPE1, so a reader that falls back through the artist frames takes "B"
  // as the artist.
  writeFile(files + "/v24", Id3v2Writer(4).text("TIT2", "Caf\xC3\xA9", TextEncoding::kUtf8).text("TPE2", "B", TextEncoding::kUtf16BigEndian).text("TCON", "Jazz").bytes());
  writeFile(files + "/v23utf16", Id3v2Writer(3).text("TIT2", "x", TextEncoding::kUtf16).compressedText("TALB", "packed").bytes());
  Id3v1Fields v1;
  v1.title = "t";
  v1.genre = 3;
  // An ID3v1 tag is the file's last 128 bytes, so it has to come after the audio. Artist and album
  // are not set here.
  writeFile(files + "/v1", concat({mpegAudio(1), id3v1(v1)}));
  // The same tag goes into the WAVE, AIFF and DSF seeds, where it lies inside the container.
  // "Date" has lower-case letters, which a standard frame id does not.
  const Bytes inChunk = Id3v2Writer(4).extendedHeader({0, 0, 0, 6, 1, 0}).text("TIT2", "c").raw("Date", {0, 'x'}).bytes();
  writeFile(files + "/wave", waveFile(inChunk));
  writeFile(files + "/aiff", aiffFile(inChunk, "AIFC"));
  writeFile(files + "/dsf", dsfFile(inChunk));
  // The ID3v2 tag follows the audio, so its footer is what lets a reader working back from the
  // ID3v1 tag find it.
  writeFile(files + "/appended", concat({mpegAudio(1), Id3v2Writer(4).plainFrameSizes().text("TIT2", "a").footer().bytes(), id3v1(v1)}));
  // Version 2.2 frame ids have three letters. Genre 200 lies past the end of the ID3v1 list, even
  // with the Winamp additions.
  writeFile(files + "/v22", Id3v2Writer(2).text("TT2", "t").text("TCO", "(200)").bytes());
  // The first frame has no body at all; a reader must step over it to reach the title.
  writeFile(files + "/empty frame", Id3v2Writer(3).raw("TXXX", {}).text("TIT2", "after").bytes());
  // The tags a widened reading asks for, from each format's own place.
  writeFile(files + "/v24 each value", Id3v2Writer(4).texts("TPE1", {"a", "b"}, TextEncoding::kUtf16).text("TDRC", "2003-05").userText("CATEGORY", {"x", "y"}).text("TIT1", "g").bytes());
  // TDAT holds day then month, so with TYER this is 1 May 1999. The slash in "AC/DC" is also the
  // v2.3 separator between several values.
  writeFile(files + "/v23 dates", concat({Id3v2Writer(3).text("TYER", "1999").text("TDAT", "0105").text("TPE2", "AC/DC").userText("category", {"x"}, TextEncoding::kUtf16).bytes(), mpegAudio(1), id3v1(v1)}));
  writeFile(files + "/v22 user text", Id3v2Writer(2).text("TYE", "1999").text("TT1", "g").userText("Category", {"x"}).text("TCM", "c").bytes());
  // Album artist and year each come under two keys with different values, and GENRE is repeated,
  // so the reader has to choose or collect.
  writeFile(files + "/flac every tag", flacFile(vorbisComment({"ALBUM ARTIST=b", "ALBUMARTIST=c", "YEAR=1999", "DATE=2003", "GROUPING=g", "category=x", "GENRE=Chillwave", "GENRE=rock"})));
  // The literal is split after \xA9 because d and a are hex digits, which the escape would
  // otherwise take in; "grp" needs no split.
  writeFile(files + "/m4a every tag", mp4File({mp4Text("aART", {"b"}), mp4Text("\xA9" "day", {"2003-05-01"}), mp4Text("\xA9grp", {"g", "h"}), mp4Freeform("com.apple.iTunes", "category", {"x", "y"})}));
  writeFile(files + "/wma every tag", asfFile("t", "a", {{"WM/Year", 0, "2003"}, {"Category", 0, "x"}}, {{"WM/ContentGroupDescription", 0, "g"}}, {{"category", 0, "y"}, {"WM/Year", 3, "1999"}}));
  // The length 4 keeps the final NUL of "x\0y\0", so an empty piece follows the last separator.
  writeFile(files + "/ape every tag", concat({mpegAudio(1), apeTag({{"Year", "2003"}, {"Grouping", std::string("g\0h", 3)}, {"Category", std::string("x\0y\0", 4)}, {"Genre", " chillwave "}})}));
  int p = 0;
  // Besides ordinary queries there are a bare root, an empty tag name, a value that holds "=" and
  // a doubled separator. Literals are split where a hex digit would otherwise join the escape
  // before it.
  for (const char* path : {"\\", "\\artist", "\\artist=Foo\\genre", "\\Artist=Foo", "\\title=x=y",
                           "\\title\\album\\artist\\genre", "\\=x", "\\artist=\\\\title",
                           "\\artist=AC\xEF\x80\xAF" "DC\\genre",
                           "\\artist=a\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAF" "b"}) {
    // Going through a string leaves out the terminating NUL, so the seed holds just the path's
    // bytes.
    const std::string text = path;
    writeFile(paths + "/path" + std::to_string(p++), Bytes(text.begin(), text.end()));
  }
  return 0;
}
