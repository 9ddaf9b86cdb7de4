// Finding markers, cutting between them, and the 7-to-15 rule for an address.
#include <gtest/gtest.h>

#include "ParseString.h"
#include "TestSupport.h"

namespace {

struct FindCase {
  const char* name;
  std::string text;
  std::string marker;
  int32_t start;
  int32_t end;
};

TEST(FindMarker, ReportsOneBasedPlaceOrNothing) {
  const std::string twenty = "abcdefghijklmnopqrst";
  const FindCase cases[] = {
      {"empty marker", "abc", "", 0, 0},
      {"empty text", "", "a", 0, 0},
      {"marker longer than text", "ab", "abc", 0, 0},
      {"at the very start", twenty, "abc", 1, 4},
      {"at the very end", twenty, "rst", 18, 21},
      {"whole text", "hello", "hello", 1, 6},
      {"case counts", "<TITLE>1.2.3.4", "<title>", 0, 0},
      {"first of several", "xabab", "ab", 2, 4},
      {"beyond the first 255 bytes", std::string(250, 'x') + "MARKER", "MARKER", 0, 0},
      {"ending exactly at byte 255", std::string(249, 'x') + "MARKER", "MARKER", 250, 256},
  };
  for (const FindCase& c : cases) {
    const Tpoint found = TParseString::FindMarker(c.text, c.marker);
    EXPECT_EQ(found.StartPos, c.start) << c.name;
    EXPECT_EQ(found.EndPos, c.end) << c.name;
  }
}

struct CutCase {
  const char* name;
  std::string page;
  std::string start;
  std::string stop;
  std::string cut;      // what CutBetweenMarkers gives
  std::string address;  // what ExtractAddress gives
};

// A 300-byte page whose 10-byte start marker ends at byte 247 and whose 6-byte stop marker begins
// at byte 252, so the stop marker reaches past byte 255.
std::string PageWithStopMarkerCutOff() {
  return std::string(237, 'x') + "STARTMARK!" + "1.2." + "STOPMK" + std::string(43, 'y');
}

class Extraction : public FormTest {};

TEST_F(Extraction, CutsBetweenMarkersAndKeepsOnlySevenToFifteenBytes) {
  CreateForms();
  const CutCase cases[] = {
      {"title page", "<title>Find My IP Address : 11.11.11.11</title>", "<title>Find My IP Address : ", "</title>",
       "11.11.11.11", "11.11.11.11"},
      {"no stop marker given", "STRT12.34.56", "STRT", "", "12.34.56", "12.34.56"},
      {"start marker ends the page", "abc STRT", "STRT", "</x>", "", Disconnected},
      {"stop right after start", "STRT</x>1.2.3.4", "STRT", "</x>", "", Disconnected},
      {"stop before start", "</x>1.2.3.4STRT", "STRT", "</x>", "", Disconnected},
      {"equal markers", "##1.2.3.4##", "##", "##", "", Disconnected},
      {"empty start marker", "1.2.3.4</x>", "", "</x>", "", Disconnected},
      {"start marker past byte 255", std::string(249, 'x') + "STARTMARK!" + "1.2.3.4</x>" + std::string(30, 'z'),
       "STARTMARK!", "</x>", "", Disconnected},
      {"stop marker cut off at byte 255", PageWithStopMarkerCutOff(), "STARTMARK!", "STOPMK", "1.2.STOP",
       "1.2.STOP"},
      {"six bytes", "[123456]", "[", "]", "123456", Disconnected},
      {"seven bytes", "[1234567]", "[", "]", "1234567", "1234567"},
      {"fifteen bytes", "[255.255.255.255]", "[", "]", "255.255.255.255", "255.255.255.255"},
      {"sixteen bytes", "[1234567890123456]", "[", "]", "1234567890123456", Disconnected},
      {"any seven letters", "[abcdefg]", "[", "]", "abcdefg", "abcdefg"},
      {"blanks belong to the cut", "[ 1.2.3 ]", "[", "]", " 1.2.3 ", " 1.2.3 "},
      {"the failure text itself", "[Disconnected]", "[", "]", "Disconnected", Disconnected},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(TParseString::CutBetweenMarkers(c.page, c.start, c.stop), c.cut) << c.name;
    EXPECT_EQ(Access().ExtractAddress(c.page, c.start, c.stop), c.address) << c.name;
  }
}

TEST_F(Extraction, StripsOneDelimiterFromEachEndOfAMarkerBox) {
  CreateForms();
  const std::pair<std::string, std::string> cases[] = {
      {"#</title>#", "</title>"}, {"# The quick#", " The quick"}, {"", ""}, {"#", ""}, {"##", ""}, {"xyz", "y"},
  };
  for (const auto& [box, marker] : cases) EXPECT_EQ(Access().StripMarkerDelimiters(box), marker) << box;
}

TEST_F(Extraction, LongMarkersAndPagesAreCutToTheirFirst255Bytes) {
  CreateForms();
  // A 300-byte start marker that is the page's own beginning still matches on its first 255 bytes,
  // and then nothing of the page is left to cut.
  const std::string longMarker(300, 'm');
  EXPECT_EQ(Access().ExtractAddress(longMarker + "1.2.3.4", longMarker, ""), Disconnected);
  // The address after a 248-byte start marker is cut off at byte 255.
  const std::string start(248, 's');
  EXPECT_EQ(Access().ExtractAddress(start + "1.2.3.4", start, ""), "1.2.3.4");
  EXPECT_EQ(Access().ExtractAddress(start + "x1.2.3.4", start, ""), "x1.2.3.");
}

}  // namespace
