// Finding markers in a page and cutting out the text between them. Texts are byte strings; both
// routines take at most the first 255 bytes of each argument, and positions count from 1.
#pragma once

#include <cstdint>
#include <string>

// Where one occurrence of a marker lies: its first position and the position just after it;
// both 0 when the marker is absent or empty.
struct Tpoint {
  int32_t StartPos;
  int32_t EndPos;
};

class TParseString {
public:
  TParseString() = delete;

  // Reports the first occurrence of the marker.
  static Tpoint FindMarker(const std::string& text, const std::string& marker);
  // The text after the start marker up to the stop marker (or to the end when the stop marker is
  // absent); empty when the start marker is absent or the stop marker does not lie after it.
  static std::string CutBetweenMarkers(const std::string& page, const std::string& startMarker,
                                       const std::string& stopMarker);
};
