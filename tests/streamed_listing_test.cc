#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/streamed_listing.h"
#include "tests/test_support.h"

namespace kestro {
namespace {

struct Served {
  std::vector<std::string> names;
  std::size_t nextOffset = 0;
  int result = 0;
};

// Serves from `offset` as the kernel does: at most `room` entries a request.
Served serve(StreamedListing& listing, std::size_t offset, std::size_t room) {
  Served served;
  served.nextOffset = offset;
  served.result = listing.serve(offset, [&](const char* name, bool isDirectory, std::size_t next) {
    if (served.names.size() == room) return false;
    served.names.push_back(std::string(name) + (isDirectory ? "/" : ""));
    served.nextOffset = next;
    return true;
  });
  return served;
}

std::vector<std::string> serveAll(StreamedListing& listing, std::size_t room) {
  std::vector<std::string> all;
  std::size_t offset = 0;
  for (;;) {
    const Served served = serve(listing, offset, room);
    if (served.names.empty()) return all;
    all.insert(all.end(), served.names.begin(), served.names.end());
    offset = served.nextOffset;
  }
}

std::vector<std::string> expectedNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(i) + (i % 7 == 0 ? "/" : ""));
  return names;
}

int gatherSlowly(StreamedListing& listing, int count) {
  for (int i = 0; i < count; ++i) {
    listing.add("f" + std::to_string(i), i % 7 == 0);
    if (i % 1000 == 0) std::this_thread::yield();
  }
  return 0;
}

// Run under ThreadSanitizer as well: the listing is served while its
// gathering thread still adds to it.
TEST(StreamedListingTest, ConcurrentServingSeesEveryEntryOnceInOrder) {
  for (const std::size_t room : {1u, 100u, 5000u}) {
    StreamedListing listing;
    listing.start([&] { return gatherSlowly(listing, 20000); });
    EXPECT_EQ(serveAll(listing, room), expectedNames(20000)) << "room " << room;
  }
}

TEST(StreamedListingTest, OffsetsResumeAndOffsetZeroGathersAgain) {
  StreamedListing listing;
  int gatherings = 0;
  auto gather = [&] {
    ++gatherings;
    return gatherSlowly(listing, 1000);
  };
  listing.start(gather);
  const Served first = serve(listing, 0, 300);
  EXPECT_EQ(first.nextOffset, 300u);
  const Served rest = serve(listing, first.nextOffset, 5000);
  EXPECT_EQ(rest.names.size(), 700u);
  EXPECT_EQ(rest.names.front(), "f300");
  EXPECT_TRUE(serve(listing, 1000, 10).names.empty());
  EXPECT_TRUE(serve(listing, 5000, 10).names.empty());

  listing.start(gather);
  EXPECT_EQ(serveAll(listing, 64), expectedNames(1000));
  EXPECT_EQ(gatherings, 2);
}

TEST(StreamedListingTest, AFailedGatheringKeepsWhatItGatheredThenReportsTheError) {
  struct Case {
    const char* name;
    int entriesBeforeFailure;
  };
  for (const Case& c : {Case{"fails at once", 0}, Case{"fails after some entries", 600}}) {
    StreamedListing listing;
    listing.start([&] {
      gatherSlowly(listing, c.entriesBeforeFailure);
      return -ENOENT;
    });
    const Served served = serve(listing, 0, 100000);
    EXPECT_EQ(served.names.size(), static_cast<std::size_t>(c.entriesBeforeFailure)) << c.name;
    EXPECT_EQ(serve(listing, served.nextOffset, 10).result, -ENOENT) << c.name;
  }
  StreamedListing throwing;
  throwing.start([]() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(serve(throwing, 0, 10).result, -ENOMEM);
}

// Details (a find record's attributes, size and times) are handed over with
// their entries, or not at all when some entry came without them.
TEST(StreamedListingTest, DetailsComeWithTheirEntriesOrNotAtAll) {
  for (const bool everyEntryHasThem : {true, false}) {
    StreamedListing listing;
    listing.start([&] {
      for (int i = 0; i < 1000; ++i) {
        ListedDetails details;
        details.size = static_cast<std::uint64_t>(i) * 1000;
        details.lastWriteTime = static_cast<std::uint64_t>(i) + 7;
        const bool withDetails = everyEntryHasThem || i != 600;
        listing.add("f" + std::to_string(i), false, withDetails ? &details : nullptr);
      }
      return 0;
    });
    int seen = 0;
    listing.serveEntries(0, [&](const StreamedListing::Entry& entry, std::size_t) {
      EXPECT_EQ(entry.name, "f" + std::to_string(seen));
      if (everyEntryHasThem) {
        EXPECT_NE(entry.details, nullptr);
        if (entry.details != nullptr) {
          EXPECT_EQ(entry.details->size, static_cast<std::uint64_t>(seen) * 1000);
          EXPECT_EQ(entry.details->lastWriteTime, static_cast<std::uint64_t>(seen) + 7);
        }
      }
      ++seen;
      return true;
    });
    EXPECT_EQ(seen, 1000);
    if (!everyEntryHasThem) {
      listing.serveEntries(0, [&](const StreamedListing::Entry& entry, std::size_t) {
        EXPECT_EQ(entry.details, nullptr) << entry.name;
        return true;
      });
    }
  }
}

// Polls until the gathering has stopped growing for a while, or has all.
std::size_t settledSize(StreamedListing& listing, std::size_t all) {
  std::size_t size = listing.size();
  for (int still = 0; still < 5 && size < all;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::size_t now = listing.size();
    still = now == size ? still + 1 : 0;
    size = now;
  }
  return size;
}

// A long listing is gathered only so far ahead of its reader and let go of
// behind it, so a walker holding several such folders open holds a window
// of each; what is read is still every entry, once, in order.
TEST(StreamedListingTest, ALongListingIsHeldAsAWindowAroundItsReader) {
  constexpr int kEntries = 300000;
  StreamedListing listing;
  listing.start([&] { return gatherSlowly(listing, kEntries); });
  const Served head = serve(listing, 0, 100);
  ASSERT_EQ(head.names.size(), 100u);
  EXPECT_LT(settledSize(listing, kEntries), 100000u) << "the gathering did not wait for its reader";

  std::vector<std::string> all = head.names;
  for (std::size_t offset = head.nextOffset;;) {
    const Served served = serve(listing, offset, 777);
    if (served.names.empty()) break;
    all.insert(all.end(), served.names.begin(), served.names.end());
    offset = served.nextOffset;
  }
  EXPECT_EQ(all, expectedNames(kEntries));
}

// An offset the window has passed (a seek back) is served by gathering the
// listing again up to it; one still held is served as it is.
TEST(StreamedListingTest, ASeekBehindTheWindowGathersAgainUpToIt) {
  constexpr int kEntries = 200000;
  StreamedListing listing;
  std::atomic<int> gatherings{0};
  listing.start([&] {
    ++gatherings;
    return gatherSlowly(listing, kEntries);
  });
  std::size_t offset = 0;
  while (offset < 150000) offset = serve(listing, offset, 5000).nextOffset;
  const Served again = serve(listing, offset - 10, 3);
  EXPECT_EQ(again.names, (std::vector<std::string>{"f149990", "f149991", "f149992"}));
  EXPECT_EQ(gatherings, 1);

  const Served back = serve(listing, 12, 3);
  EXPECT_EQ(back.names, (std::vector<std::string>{"f12", "f13", "f14/"}));
  EXPECT_EQ(back.nextOffset, 15u);
  EXPECT_EQ(gatherings, 2);
  const Served later = serve(listing, 199998, 10);
  EXPECT_EQ(later.names, (std::vector<std::string>{"f199998", "f199999"}));
}

// Readers sharing a listing each get every entry in order from their own
// offsets, from one gathering: one that stopped reading holds the entries
// from its offset on, but keeps no other reader waiting; once it is gone,
// what it held goes, and a reader that comes back before the window has
// the listing gathered again.
TEST(StreamedListingTest, ReadersOfASharedListingReadItOnceGathered) {
  constexpr int kEntries = 200000;
  StreamedListing listing;
  std::atomic<int> gatherings{0};
  listing.start([&] {
    ++gatherings;
    return gatherSlowly(listing, kEntries);
  });
  const auto serveAs = [&](StreamedListing::ReaderId reader, std::size_t offset, std::size_t room) {
    Served served;
    served.nextOffset = offset;
    served.result = listing.serveEntries(reader, offset,
                                         [&](const StreamedListing::Entry& entry, std::size_t next) {
                                           if (served.names.size() == room) return false;
                                           served.names.push_back(std::string(entry.name) +
                                                                  (entry.isDirectory ? "/" : ""));
                                           served.nextOffset = next;
                                           return true;
                                         });
    return served;
  };
  const StreamedListing::ReaderId idle = listing.addReader();
  const StreamedListing::ReaderId fast = listing.addReader();
  const StreamedListing::ReaderId slow = listing.addReader();
  EXPECT_EQ(serveAs(idle, 0, 5).names,
            (std::vector<std::string>{"f0/", "f1", "f2", "f3", "f4"}));
  std::vector<std::string> fastNames, slowNames;
  std::size_t fastAt = 0, slowAt = 0;
  for (bool more = true; more;) {
    const Served byFast = serveAs(fast, fastAt, 1000);
    const Served bySlow = serveAs(slow, slowAt, 100);
    fastNames.insert(fastNames.end(), byFast.names.begin(), byFast.names.end());
    slowNames.insert(slowNames.end(), bySlow.names.begin(), bySlow.names.end());
    fastAt = byFast.nextOffset;
    slowAt = bySlow.nextOffset;
    more = !bySlow.names.empty();
  }
  EXPECT_EQ(fastNames, expectedNames(kEntries));
  EXPECT_EQ(slowNames, expectedNames(kEntries));
  // The idle reader held the listing from its offset: no gathering again.
  EXPECT_EQ(serveAs(idle, 5, 2).names, (std::vector<std::string>{"f5", "f6"}));
  EXPECT_EQ(gatherings, 1);

  listing.removeReader(idle);
  listing.removeReader(slow);
  const StreamedListing::ReaderId late = listing.addReader();
  EXPECT_EQ(serveAs(late, 0, 3).names, (std::vector<std::string>{"f0/", "f1", "f2"}));
  EXPECT_EQ(gatherings, 2);
}

// A reader may be shown only some entries, by the folder each was added
// with: the others are passed over, and the offsets it is given lead on
// past them. What it passes over before taking anything is let go, so a
// reader shown only the end of a long listing holds no more than a window
// of it: asked again from the start, the listing is gathered again.
TEST(StreamedListingTest, EntriesPassedOverAreNeitherServedNorHeld) {
  constexpr int kEntries = 300000;
  constexpr std::uint32_t kShown = 7;
  StreamedListing listing;
  std::atomic<int> gatherings{0};
  // Only the last ten entries, and every 1000th, lie in the folder shown.
  const auto inShownFolder = [](int i) { return i >= kEntries - 10 || i % 1000 == 999; };
  listing.start([&] {
    ++gatherings;
    for (int i = 0; i < kEntries; ++i) {
      listing.add("f" + std::to_string(i), false, nullptr, inShownFolder(i) ? kShown : 3);
    }
    return 0;
  });
  const StreamedListing::ReaderId reader = listing.addReader();
  const StreamedListing::Shows shows = [](const StreamedListing::Entry& entry) {
    return entry.hostFolder == kShown;
  };
  std::vector<std::string> names;
  std::vector<std::string> expected;
  for (int i = 0; i < kEntries; ++i) {
    if (inShownFolder(i)) expected.push_back("f" + std::to_string(i));
  }
  for (std::size_t offset = 0;;) {
    std::size_t taken = 0;
    const int result = listing.serveEntries(
        reader, offset, shows, [&](const StreamedListing::Entry& entry, std::size_t next) {
          if (taken == 50) return false;
          EXPECT_EQ(entry.hostFolder, kShown) << entry.name;
          names.push_back(entry.name);
          offset = next;
          ++taken;
          return true;
        });
    ASSERT_EQ(result, 0);
    if (taken == 0) break;
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(gatherings, 1);

  // Shown the last ten only, from the start, in one request: what lay
  // before them was let go on the way.
  std::vector<std::string> last;
  listing.serveEntries(
      reader, 0,
      [&](const StreamedListing::Entry& entry) {
        return std::stoi(entry.name + 1) >= kEntries - 10;
      },
      [&](const StreamedListing::Entry& entry, std::size_t) {
        last.push_back(entry.name);
        return true;
      });
  EXPECT_EQ(last, std::vector<std::string>(expected.end() - 10, expected.end()));
  EXPECT_EQ(gatherings, 2);
  const Served again = serve(listing, 0, 2);
  EXPECT_EQ(again.names, (std::vector<std::string>{"f0", "f1"}));
  EXPECT_EQ(gatherings, 3) << "the entries passed over were held";
}

// Closing a folder whose listing no one reads to its end stops the
// gathering, which may wait for a reader that never comes: the gathering
// unwinds, letting go of what it holds.
TEST(StreamedListingTest, AnAbandonedGatheringUnwinds) {
  struct Holding {
    std::atomic<int>* held;
    explicit Holding(std::atomic<int>* count) : held(count) { ++*held; }
    ~Holding() { --*held; }
  };
  std::atomic<int> held{0};
  bool sawTheEnd = false;
  {
    StreamedListing listing;
    listing.start([&] {
      Holding holding(&held);
      for (int i = 0;; ++i) listing.add("f" + std::to_string(i), false);
      sawTheEnd = true;
      return 0;
    });
    EXPECT_EQ(serve(listing, 0, 10).names.size(), 10u);
  }
  EXPECT_EQ(held, 0);
  EXPECT_FALSE(sawTheEnd);
}

}  // namespace
}  // namespace kestro
