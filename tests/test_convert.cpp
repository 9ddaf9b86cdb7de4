// Settings values as the file stores them: integers with their base prefixes and 32-bit limits,
// truth values as numbers or words.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Convert.h"

namespace {

// One StrToInt input and its expected outcome.
struct IntCase {
  std::string text;
  std::optional<int32_t> value;  // nullopt: a conversion failure
};

// Besides signed decimal, "$", "x", "X", "0x" and "0X" mark hexadecimal, "%" binary and "&" octal
// ("&17" is 8+7 = 15), and a sign goes before the prefix. Prefixed values are read as 32-bit
// patterns, so "$80000000" is the int32 minimum and "$FFFFFFFF" is -1. Decimal outside the int32
// range fails. Spaces, stray characters and missing digits fail, and 255 zeros are read while 256
// fail.
TEST(StrToInt, ReadsSignsBasesAndLimits) {
  const IntCase cases[] = {
      {"5", 5},
      {"+7", 7},
      {"-12", -12},
      {"007", 7},
      {"-0", 0},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1F", 31},
      {"%101", 5},
      {"&17", 15},
      {"-$10", -16},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", -2147483647 - 1},
      {"$FFFFFFFF", -1},
      {"%11111111111111111111111111111111", -1},
      {"$000000000001", 1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.0", std::nullopt},
      {"%102", std::nullopt},
      {"&18", std::nullopt},
      {"$G", std::nullopt},
      {"$-1", std::nullopt},
      {"00x1F", std::nullopt},
      {"0x$1F", std::nullopt},
      {"+-1", std::nullopt},
      {std::string(255, '0'), 0},
      {std::string(256, '0'), std::nullopt},
  };
  // SCOPED_TRACE adds the text to any failure reported inside this iteration.
  for (const IntCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(StrToInt(c.text), *c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

// The message wraps the rejected text in double quotes.
TEST(StrToInt, FailureNamesTheText) {
  try {
    StrToInt("abc");
    FAIL() << "no failure";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"abc\" is not a valid integer");
  }
}

struct BoolCase {
  std::string text;
  std::optional<bool> value;  // nullopt: a conversion failure
};

// A decimal number, with optional fraction and exponent, reads as true unless its value is zero,
// so "0.0E+99" is false and "0.001" is true. TRUE and FALSE are read in the case forms listed.
// "yes", "$1", surrounding spaces, malformed numbers and texts over 255 characters fail.
TEST(StrToBool, ReadsNumbersAndWords) {
  const BoolCase cases[] = {
      {"-1", true},
      {"0", false},
      {"1", true},
      {"+0", false},
      {"0.0", false},
      {"1.5", true},
      {"0.001", true},
      {".5", true},
      {"5.", true},
      {"1E3", true},
      {"1e-3", true},
      {"0e0", false},
      {"0E5", false},
      {"0.0E+99", false},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      {"FALSE", false},
      {"False", false},
      {"yes", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"E5", std::nullopt},
      {"1E", std::nullopt},
      {"1E+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"$1", std::nullopt},
      {" 1", std::nullopt},
      {"TRUE ", std::nullopt},
      {std::string(255, '0'), false},
      {std::string(256, '1'), std::nullopt},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(StrToBool(c.text), *c.value);
    } else {
      EXPECT_THROW(StrToBool(c.text), EConvertError);
    }
  }
}

// As with StrToInt, the message quotes the rejected text.
TEST(StrToBool, FailureNamesTheText) {
  try {
    StrToBool("yes");
    FAIL() << "no failure";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"yes\" is not a valid boolean value");
  }
}

// true is written as "-1", which StrToBool reads back as true. Every written int and bool must
// read back as the same value.
TEST(Convert, WritesWhatTheReadersReadBack) {
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(120), "120");
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  for (const int32_t value : {-2147483647 - 1, -1, 0, 10, 2147483647}) EXPECT_EQ(StrToInt(IntToStr(value)), value);
  for (const bool value : {true, false}) EXPECT_EQ(StrToBool(BoolToStr(value)), value);
}

}  // namespace
