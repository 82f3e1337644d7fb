// Encoder for FLI animations (file magic AF11h, 320 x 200, 256 colours) as the
// player reads them: 64-level palettes, line deltas, byte runs, black and raw
// frames, and the ring frame that leads from the last picture back to the first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace flienc {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kFramePixels = kWidth * kHeight;

constexpr uint16_t kFileMagic = 0xAF11;
constexpr uint16_t kFrameMagic = 0xF1FA;
constexpr size_t kFileHeaderSize = 128;
constexpr size_t kFrameHeaderSize = 16;
constexpr size_t kChunkHeaderSize = 6;

enum ChunkType : uint16_t {
    kPalette64 = 11,  // palette entries 0..63, skip/count packets
    kLineDelta = 12,  // changed rows against the previous frame
    kBlack = 13,      // whole frame colour 0
    kByteRun = 15,    // whole frame, run-length coded row by row
    kCopy = 16,       // whole frame, 64000 raw bytes
};

// 256 entries of red, green, blue, each a DAC value 0..63.
using Palette = std::array<uint8_t, 768>;

struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kFramePixels);  // 320 per row
    Palette palette{};
};

// Chunk helpers. Each returns the whole chunk: its 6-byte header, the data
// and a pad byte when the data would leave the size odd (counted in the size).

// The entries of `after` that differ from `before` (all 256 when `before` is
// null); empty when nothing differs.
std::vector<uint8_t> palette_chunk(const Palette* before, const Palette& after);
// The rows from the first to the last that differ between two 64000-byte
// pictures; empty when they are equal.
std::vector<uint8_t> line_delta_chunk(const uint8_t* before, const uint8_t* after);
std::vector<uint8_t> byte_run_chunk(const uint8_t* pixels);
std::vector<uint8_t> black_chunk();
std::vector<uint8_t> copy_chunk(const uint8_t* pixels);

// One frame record that turns `before` into `after`; `before` null for the
// first frame of a file. A palette chunk comes first when the palette changed,
// then the smallest pixel chunk; a frame equal to `before` has no chunks.
// Throws std::invalid_argument for a frame that is not 64000 pixels or has a
// palette value above 63.
std::vector<uint8_t> encode_frame(const Frame* before, const Frame& after);

// A whole file: the 128-byte header, every frame, then the ring frame.
// `speed` is the delay of every frame in 1/70 s. Throws std::invalid_argument
// for no frames, more than 65535, or a bad frame.
std::vector<uint8_t> encode_fli(const std::vector<Frame>& frames, uint16_t speed);
// The same for frames made one at a time, so that a long animation never
// has all its pictures in memory: make(i, frame) turns `frame`, which holds
// frame i - 1 (or a black frame for i = 0), into frame i.
std::vector<uint8_t> encode_fli(size_t count, const std::function<void(size_t, Frame&)>& make, uint16_t speed);

}  // namespace flienc
