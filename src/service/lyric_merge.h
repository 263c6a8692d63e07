#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quavelin {

// The longest text a merge gives. Only lyrics that give one time to many
// lines, each with a long translation, come near it.
inline constexpr std::size_t max_merged_lyrics = std::size_t{4} << 20;

// The lyrics with their translation, as players show a pair of lines of one
// time: the lyrics line by line (split at "\n", a "\r" before it dropped,
// joined with "\n"), and after each line that begins with time tags whose
// first tag's time has a translation line, one more line: that line's time
// tags as written, then the translation's text without the white space
// around it (ASCII, and the ideographic space).
//
// A time tag is "[m:ss]", "[m:ss.f]", "[m:ss.ff]" or "[m:ss.fff]": one to six
// digits of minutes, of any value, two of seconds below 60, one to three of
// the second's fraction; a time is its milliseconds, so [00:12.340] and
// [0:12.34] are one time. Any other bracket ([ar:...], [offset:...],
// [00:12:34], [00:60]) is no time tag: a line that begins with one keeps no
// time, and is written as it is. A translation line is a line of the
// translation that begins with time tags and has text after them; it stands
// for every time it is tagged with, and where two stand for one time the
// first counts. The others are dropped.
//
// The lyrics exactly as given when the merge would be longer than
// max_merged_lyrics.
std::string lyrics_with_translation(std::string_view lyrics, std::string_view translation);

}  // namespace quavelin
