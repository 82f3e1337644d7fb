// Address split and video memory bounds shared by the drawing operations.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace inst::bank {

// Segment A000h, the 64 KB window onto the selected bank: each access goes
// to the bank selected at that moment; a pointer taken from it is good until
// the next bank step.
pc::VideoWindow screen();
// Offset within segment A000h and window position of pixel (x, y), x and y
// not negative.
void split(int32_t x, int32_t y, uint16_t& offset, uint16_t& position);
// Rows from row y on whose columns x .. x + cols - 1 lie wholly within the
// first kVideoBytes of video memory.
int32_t rows_in_video(int32_t x, int32_t y, int32_t cols);

}  // namespace inst::bank
