/*
 * Searches the first 255 bytes of a text for markers and cuts out what lies between them, turning
 * the 0-based index from std::string::find into the 1-based positions of Tpoint.
 */
#include "ParseString.h"

namespace {

constexpr std::size_t kShortTextLimit = 255;

std::string Short(const std::string& text) { return text.substr(0, kShortTextLimit); }

}  // namespace

Tpoint TParseString::FindMarker(const std::string& text, const std::string& marker) {
  const std::string haystack = Short(text);
  const std::string needle = Short(marker);
  if (needle.empty()) return {0, 0};
  const std::size_t found = haystack.find(needle);
  if (found == std::string::npos) return {0, 0};
  const auto start = static_cast<int32_t>(found + 1);
  return {start, start + static_cast<int32_t>(needle.size())};
}

std::string TParseString::CutBetweenMarkers(const std::string& page, const std::string& startMarker,
                                            const std::string& stopMarker) {
  const std::string text = Short(page);
  const Tpoint start = FindMarker(text, startMarker);
  const Tpoint stop = FindMarker(text, stopMarker);
  if (start.StartPos == 0) return {};
  // Both markers are searched from the page's start, so only the first occurrence of each counts.
  // For example, in "ab[x]" with "[" and "]", start is {3,4} and stop is {5,6}, so the cut begins
  // at index 3 and takes 5 - 4 = 1 byte: "x".
  const auto from = static_cast<std::size_t>(start.EndPos - 1);
  if (stop.StartPos == 0) return text.substr(from);
  if (stop.StartPos > start.EndPos) return text.substr(from, static_cast<std::size_t>(stop.StartPos - start.EndPos));
  return {};
}
