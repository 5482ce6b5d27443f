// The frames of an ID3v2 tag (versions 2.2 to 2.4), found as forgivingly as
// the tags people really have need: a frame that cannot be read (a bad id,
// no data, flags that need more bytes than the frame holds) is stepped over
// by its declared size when that lands on another frame or on the padding,
// so one bad frame does not lose the frames after it.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace kestro {

// For each id in `wantedIds` (ID3v2.3/2.4 ids; an ID3v2.2 frame counts under
// its later id), the body of the first readable frame with that id, after
// undoing unsynchronisation and compression. `tag` is the whole tag, header
// first.
std::map<std::string, std::string> id3v2FrameBodies(const std::string& tag,
                                                     const std::vector<std::string>& wantedIds);

// Hands `take` the id and body of every readable frame with a wanted id
// that `wants` (asked before the body is decoded) wants, in the tag's order
// (TXXX comes many times), for as long as `take` answers true.
void forEachId3v2Frame(const std::string& tag, const std::vector<std::string>& wantedIds,
                       const std::function<bool(const std::string& id)>& wants,
                       const std::function<bool(const std::string& id, std::string body)>& take);

}  // namespace kestro
