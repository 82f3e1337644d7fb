// Pages the window draws of its own over the whole window, in the VGA font
// as the message line is: the installer's start screen, a question, a
// failure before the program started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The page's lines (code page 437, "" a blank line) as ARGB pixels for an
// output of `out_w` x `out_h`: the glyphs enlarged as the message line's
// are, a line longer than the output is wide broken at blanks, the block
// left-aligned and its lines' widths kept. Sets `width` and `height`.
std::vector<uint32_t> draw_page(const std::vector<std::string>& lines, int out_w, int out_h, int& width, int& height);

// The page's background colour (ARGB).
constexpr uint32_t kPageBackground = 0xFF101828u;

}  // namespace host
