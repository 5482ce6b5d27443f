#include "tags/mp4.h"

#include <algorithm>

namespace kestro {
namespace {

struct Atom {
  std::string name;
  std::uint64_t body = 0;  // where its contents start
  std::uint64_t end = 0;
};

// The atom at `at`, inside a parent that ends at `end`; nothing when its
// header is cut short or its size leaves the parent.
std::optional<Atom> atomAt(std::uint64_t at, std::uint64_t end, const ReadAt& readAt) {
  if (at + 8 > end) return std::nullopt;
  const std::string header = readAt(at, 16);
  if (header.size() < 8) return std::nullopt;
  std::uint64_t size = bigEndianAt(header, 0, 4);
  std::uint64_t body = at + 8;
  if (size == 1) {
    if (header.size() < 16) return std::nullopt;
    size = bigEndianAt(header, 8, 8);
    body = at + 16;
  } else if (size == 0) {
    // Runs to the end of its parent.
    size = end - at;
  }
  if (size < body - at || size > end - at) return std::nullopt;
  return Atom{header.substr(4, 4), body, at + size};
}

std::optional<Atom> child(const std::string& name, std::uint64_t from, std::uint64_t end,
                          const ReadAt& readAt) {
  // Top-level and container atoms are few; a flood of tiny ones ends here.
  constexpr int kAtomsLooked = 4096;
  int looked = 0;
  for (std::optional<Atom> atom = atomAt(from, end, readAt); atom && looked++ < kAtomsLooked;
       atom = atomAt(atom->end, end, readAt)) {
    if (atom->name == name) return atom;
  }
  return std::nullopt;
}

std::optional<NativeField> itemField(const std::string& name) {
  static const std::pair<const char*, NativeField> kItems[] = {
      {"\xA9NAM", NativeField::kTitle},       {"\xA9" "ALB", NativeField::kAlbum},
      {"\xA9" "ART", NativeField::kArtist},   {"AART", NativeField::kAlbumArtist},
      {"\xA9WRT", NativeField::kComposer},    {"\xA9GEN", NativeField::kGenre},
      {"GNRE", NativeField::kGenreNumber},    {"\xA9" "DAY", NativeField::kYear},
      {"\xA9GRP", NativeField::kGrouping},
  };
  const std::string upper = upperKey(name);
  for (const auto& [item, field] : kItems) {
    if (upper == item) return field;
  }
  return std::nullopt;
}

// A freeform ("----") item is named by its "mean" and "name" atoms, each
// a full atom (4 bytes of version and flags) holding text. Of these only
// iTunes' CONDUCTOR is mapped, as TagLib maps no freeform title, album,
// artist or genre; and iTunes' items of the user's own naming, when wanted,
// CONDUCTOR among them.
struct FreeformItem {
  std::optional<NativeField> field;
  std::string ownKey;  // when wanted
};

FreeformItem freeformItem(const Atom& item, const ReadAt& readAt) {
  // Longer than any name worth comparing; a lying size reads no more.
  constexpr std::uint64_t kNameRead = 64;
  std::string mean, name;
  int looked = 0;
  for (std::optional<Atom> part = atomAt(item.body, item.end, readAt); part && looked++ < 16;
       part = atomAt(part->end, item.end, readAt)) {
    if (part->name != "mean" && part->name != "name") continue;
    if (part->end - part->body < 4) continue;
    const std::string text = readAt(part->body + 4, static_cast<std::size_t>(std::min(part->end - part->body - 4, kNameRead)));
    (part->name == "mean" ? mean : name) = upperKey(text);
  }
  if (mean != "COM.APPLE.ITUNES") return {};
  FreeformItem freeform;
  if (name == "CONDUCTOR") freeform.field = NativeField::kConductor;
  if (ownFieldWanted(name)) freeform.ownKey = name;
  return freeform;
}

// One value of a "data" atom: 4 bytes of type, 4 of locale, the payload.
std::optional<std::string> dataValue(std::optional<NativeField> field, const std::string& data) {
  if (data.size() < 8) return std::nullopt;
  const std::uint64_t type = bigEndianAt(data, 0, 4) & 0xFFFFFF;
  const std::string payload = data.substr(8);
  if (field == NativeField::kGenreNumber) {
    // The ID3v1 genre number plus one, as a big-endian integer.
    if (payload.empty() || payload.size() > 4) return std::nullopt;
    return std::to_string(static_cast<long long>(bigEndianAt(payload, 0, static_cast<int>(payload.size()))) - 1);
  }
  constexpr std::uint64_t kUtf8 = 1, kUtf16 = 2;
  if (type == kUtf8) return utf8Value(payload);
  if (type == kUtf16) return utf16Value(payload, true);
  return std::nullopt;
}

}  // namespace

bool looksLikeMp4(const std::string& head) { return head.size() >= 8 && head.compare(4, 4, "ftyp") == 0; }

std::optional<NativeTag> mp4Tag(std::uint64_t fileSize, const ReadAt& readAt) {
  const auto moov = child("moov", 0, fileSize, readAt);
  if (!moov) return std::nullopt;
  const auto udta = child("udta", moov->body, moov->end, readAt);
  if (!udta) return std::nullopt;
  const auto meta = child("meta", udta->body, udta->end, readAt);
  if (!meta) return std::nullopt;
  // meta is a full atom (4 bytes of version and flags before its children),
  // except in files written QuickTime's way, where a child follows at once.
  std::uint64_t children = meta->body + 4;
  const std::string first = readAt(meta->body, 8);
  if (first.size() == 8 && first.compare(4, 4, "hdlr") == 0) children = meta->body;
  const auto ilst = child("ilst", children, meta->end, readAt);
  if (!ilst) return std::nullopt;
  NativeTag tag;
  constexpr int kItemsLooked = 65536;
  int looked = 0;
  for (std::optional<Atom> item = atomAt(ilst->body, ilst->end, readAt); item && looked++ < kItemsLooked;
       item = atomAt(item->end, ilst->end, readAt)) {
    auto field = itemField(item->name);
    std::string ownKey;
    if (!field && item->name == "----") {
      FreeformItem freeform = freeformItem(*item, readAt);
      field = freeform.field;
      ownKey = std::move(freeform.ownKey);
    }
    if (!field && ownKey.empty()) continue;
    int values = 0;
    for (std::optional<Atom> data = atomAt(item->body, item->end, readAt); data && values++ < kItemsLooked;
         data = atomAt(data->end, item->end, readAt)) {
      if (data->name != "data") continue;
      const std::uint64_t length = std::min<std::uint64_t>(data->end - data->body, kNativeTagReadLimit);
      if (auto value = dataValue(field, readAt(data->body, static_cast<std::size_t>(length)))) {
        if (!ownKey.empty()) tag.own.emplace_back(ownKey, *value);
        if (field) tag[*field].push_back(std::move(*value));
      }
    }
  }
  return tag;
}

}  // namespace kestro
