// Code page 437 inside the machine, UTF-8 at the host edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character a code page 437 byte stands for.
char32_t cp437_to_unicode(uint8_t c);
// The code page 437 byte for a Unicode character, if there is one.
std::optional<uint8_t> unicode_to_cp437(char32_t u);

std::string cp437_to_utf8(std::string_view cp437);
// Characters without a code page 437 form become '?'; `all_mapped` tells
// whether that happened (or the UTF-8 was malformed).
std::string utf8_to_cp437(std::string_view utf8, bool* all_mapped = nullptr);

}  // namespace pc
