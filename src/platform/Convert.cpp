#include "platform/Convert.h"

#include <limits>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t kMaxTextLength = 255;

[[noreturn]] void FailInteger(const std::string& text) {
  throw EConvertError("\"" + text + "\" is not a valid integer");
}

// Digits are read by hand rather than through the C library so that neither the locale nor its
// notion of blanks and prefixes can change what a settings value means.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The base a prefix names, and how many characters it takes; base 10 and length 0 without one.
std::pair<int, std::size_t> ReadBasePrefix(std::string_view rest) {
  if (rest.empty()) return {10, 0};
  switch (rest[0]) {
    case '$':
    case 'x':
    case 'X':
      return {16, 1};
    case '%':
      return {2, 1};
    case '&':
      return {8, 1};
    case '0':
      if (rest.size() >= 2 && (rest[1] == 'x' || rest[1] == 'X')) return {16, 2};
      return {10, 0};
    default:
      return {10, 0};
  }
}

// Decimal point and exponent allowed; at least one digit before the exponent and one after "E".
// Expects upper-case text.
bool IsDecimalNumber(std::string_view text, bool* nonZero) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissaDigits = 0;
  bool seenPoint = false;
  *nonZero = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      ++mantissaDigits;
      if (c != '0') *nonZero = true;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t exponentStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > exponentStart && i == text.size();
}

}  // namespace

int32_t StrToInt(const std::string& text) {
  if (text.size() > kMaxTextLength) FailInteger(text);
  const std::string_view all(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < all.size() && (all[i] == '+' || all[i] == '-')) {
    negative = all[i] == '-';
    ++i;
  }
  const auto [base, prefixLength] = ReadBasePrefix(all.substr(i));
  i += prefixLength;
  if (i == all.size()) FailInteger(text);

  // Wide enough that no run of digits can overflow before the range check stops it.
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  uint64_t magnitude = 0;
  for (; i < all.size(); ++i) {
    const int digit = DigitValue(all[i]);
    if (digit < 0 || digit >= base) FailInteger(text);
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude >= kLimit) FailInteger(text);
  }

  if (base == 10) {
    const uint64_t maxMagnitude =
        negative ? uint64_t{1} << 31 : static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (magnitude > maxMagnitude) FailInteger(text);
    const int64_t value = static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(negative ? -value : value);
  }
  // Other bases describe a 32-bit pattern; a sign in front negates that pattern's two's-complement
  // value, wrapping like the machine would ("-$10" is -16, "-$FFFFFFFF" is 1).
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = ~bits + 1;
  return static_cast<int32_t>(bits);
}

bool StrToBool(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  bool nonZero = false;
  if (upper.size() <= kMaxTextLength && IsDecimalNumber(upper, &nonZero)) return nonZero;
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  throw EConvertError("\"" + text + "\" is not a valid boolean value");
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

std::string BoolToStr(bool value) { return value ? "-1" : "0"; }
