// Which tags a catalogue was built reading: a catalogue built reading every
// format says so in a table of its own (KestroReading), so that a start
// asking for every format knows whether it has them. The catalogue's other
// tables are the same either way.
#pragma once

#include "catalogue/sqlite.h"
#include "tags/tag_reading.h"

namespace kestro {

// Whether the catalogue open on `connection` was read with every format.
bool builtReadingAllFormats(const Connection& connection);

// Records, inside the caller's transaction, that the catalogue holds the
// tags of every format; SQLite's result of the last write.
int markReadingAllFormats(Connection& connection);

// The tags the catalogue open on `connection` records, and how (formats
// aside): a catalogue of the four tags' first values has no table
// KestroTagSet, so one built before there was a choice reads as that.
TagReading builtTagReading(const Connection& connection);

// Records, inside the caller's transaction, that the catalogue records
// what `reading` asks for; SQLite's result of the last write.
int markTagReading(Connection& connection, const TagReading& reading);

}  // namespace kestro
