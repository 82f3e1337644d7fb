// The score language of the song compiler: a readable text score in, a song
// file in the kit's layout out. docs/song-format.md describes both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mksong {

struct Error {
    int line = 0;
    int col = 0;
    std::string message;
};

struct Result {
    std::vector<uint8_t> song;  // empty when there is an error
    std::optional<Error> error;
    std::vector<Error> warnings;
};

// Compiles a score; the song may be at most `limit` bytes.
Result compile(std::string_view text, size_t limit = 0xFFFF);

// "file:line:col: message"
std::string format(const std::string& file, const Error& e);

}  // namespace mksong
