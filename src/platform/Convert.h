// Conversions between numbers, truth values and text, as the settings file stores them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Optional sign, then decimal digits; "$", "x"/"X" or "0x"/"0X" before the digits make them
// hexadecimal, "%" binary, "&" octal. Raises EConvertError for any other text, a text without digits,
// one over 255 characters, or a decimal number outside int32; other bases may fill all 32 bits and
// read as two's complement.
int32_t StrToInt(const std::string& text);
// Numbers (decimal point and exponent allowed) are true when not 0; otherwise "TRUE"/"FALSE" in any
// letter case. Anything else raises EConvertError.
bool StrToBool(const std::string& text);
std::string IntToStr(int32_t value);
// "-1" for true, "0" for false.
std::string BoolToStr(bool value);
