// A side's pictures told by how each differs from the one before it on the
// same side: the blocks of 64 pixels of a row that changed, and the colours
// when they changed; a side's first picture has every block changed. Each
// side compares with its own picture before, still in its own core's cache,
// and only what changed goes from the decoding thread to the player's.
//
// The check stays exact without a look at the rest: while the two pictures
// before are equal, the next two are equal exactly when the same blocks
// changed to the same bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flicheck/flicheck.h"

namespace flicheck {

constexpr int kBlockPixels = 64;  // a cache line
constexpr int kMaxRows = 200;     // the screen's; a row has at most five blocks

struct alignas(kBlockPixels) Block {
    uint8_t pixels[kBlockPixels];
};

// A picture read where it is: `h` rows of `w` pixels, `pitch` apart.
struct Rows {
    const uint8_t* pixels = nullptr;
    size_t pitch = 0;
    int w = 0, h = 0;
    const uint8_t* row(int y) const { return pixels + size_t(y) * pitch; }
};

inline int blocks_in_row(int w) { return (w + kBlockPixels - 1) / kBlockPixels; }

// How a picture differs from the one before it on its side.
struct Change {
    std::array<uint8_t, kMaxRows> changed{};  // by row, bit b: the row's block b
    bool colours_changed = false;
    std::array<uint8_t, 768> rgb{};  // the new colours, when they changed
    std::vector<Block> blocks;       // the changed blocks' pixels, by row, then from the left
    size_t count = 0;                // of them
};

// The picture a side showed last, kept by that side, blocks of a row next
// to each other (a row's first `w` pixels are its picture's row).
class LastPicture {
public:
    LastPicture(int w, int h) : w_(w), h_(h), per_row_(blocks_in_row(w)), blocks_(size_t(per_row_) * size_t(h)) {}

    int w() const { return w_; }
    int h() const { return h_; }
    int per_row() const { return per_row_; }
    bool empty() const { return empty_; }
    const std::array<uint8_t, 768>& rgb() const { return rgb_; }
    const uint8_t* row(int y) const { return blocks_[size_t(y) * size_t(per_row_)].pixels; }
    const uint8_t* block(int y, int b) const { return blocks_[size_t(y) * size_t(per_row_) + size_t(b)].pixels; }
    // Pixels in block b of a row.
    size_t width_of(int b) const { return size_t(std::min(kBlockPixels, w_ - b * kBlockPixels)); }

    // The blocks of `now` that differ from this picture into `changed`
    // (every block when there is none yet); false when nothing differs,
    // colours included.
    bool differs(const Rows& now, const std::array<uint8_t, 768>& rgb, std::array<uint8_t, kMaxRows>& changed) const {
        bool any = empty_ || rgb != rgb_;
        for (int y = 0; y < h_; ++y) {
            changed[size_t(y)] = empty_ ? uint8_t((1u << per_row_) - 1) : row_changes(now.row(y), y);
            any |= changed[size_t(y)] != 0;
        }
        return any;
    }

    // Takes the blocks `changed` of `now`, and its colours.
    void take(const Rows& now, const std::array<uint8_t, 768>& rgb, const std::array<uint8_t, kMaxRows>& changed) {
        for (int y = 0; y < h_; ++y)
            for (int b = 0; changed[size_t(y)] >> b; ++b)
                if (changed[size_t(y)] >> b & 1) copy_block(mut(y, b), now.row(y) + b * kBlockPixels, width_of(b));
        rgb_ = rgb;
        empty_ = false;
    }

    // `now` as it differs from this picture into `out`, and `now` this
    // picture; false when it repeats this one (`out` then of no use). One
    // pass over both: only a changed block is copied.
    bool change_to(const Rows& now, const std::array<uint8_t, 768>& rgb, Change& out) {
        if (out.blocks.size() < blocks_.size()) out.blocks.resize(blocks_.size());
        out.count = 0;
        bool any = false;
        for (int y = 0; y < h_; ++y) {
            const uint8_t mask = empty_ ? uint8_t((1u << per_row_) - 1) : row_changes(now.row(y), y);
            out.changed[size_t(y)] = mask;
            for (int b = 0; mask >> b; ++b) {
                if (!(mask >> b & 1)) continue;
                const uint8_t* from = now.row(y) + b * kBlockPixels;
                copy_block(mut(y, b), from, width_of(b));
                copy_block(out.blocks[out.count++].pixels, from, width_of(b));
                any = true;
            }
        }
        out.colours_changed = empty_ || rgb != rgb_;
        if (out.colours_changed) out.rgb = rgb_ = rgb;
        any |= out.colours_changed;
        empty_ = false;
        return any;
    }

    // Takes `c`, a change from this picture.
    void apply(const Change& c) {
        size_t k = 0;
        for (int y = 0; y < h_; ++y)
            for (int b = 0; c.changed[size_t(y)] >> b; ++b)
                if (c.changed[size_t(y)] >> b & 1) std::memcpy(mut(y, b), c.blocks[k++].pixels, width_of(b));
        if (c.colours_changed) rgb_ = c.rgb;
        empty_ = false;
    }

    Picture picture() const {
        Picture p;
        p.pixels.resize(size_t(w_) * size_t(h_));
        for (int y = 0; y < h_; ++y) std::memcpy(p.pixels.data() + size_t(y) * size_t(w_), row(y), size_t(w_));
        p.rgb = rgb_;
        return p;
    }

private:
    uint8_t* mut(int y, int b) { return blocks_[size_t(y) * size_t(per_row_) + size_t(b)].pixels; }

    // A whole block in one go (a row's last may be shorter).
    static void copy_block(uint8_t* to, const uint8_t* from, size_t n) {
        if (n == kBlockPixels) std::memcpy(to, from, kBlockPixels);
        else std::memcpy(to, from, n);
    }

    // Whether two blocks of `n` pixels agree: a whole one in four 16-byte
    // pieces, without a call.
    static bool same_block(const uint8_t* a, const uint8_t* b, size_t n) {
        if (n != kBlockPixels) return std::memcmp(a, b, n) == 0;
        typedef uint64_t Piece __attribute__((vector_size(16)));
        Piece d{};
        for (size_t i = 0; i < kBlockPixels; i += sizeof(Piece)) {
            Piece x, y;
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            d |= x ^ y;
        }
        return (d[0] | d[1]) == 0;
    }

    // The blocks of row y that `now_row` changes, bit by block.
    uint8_t row_changes(const uint8_t* now_row, int y) const {
        if (std::memcmp(now_row, row(y), size_t(w_)) == 0) return 0;
        uint8_t mask = 0;
        for (int b = 0; b < per_row_; ++b)
            if (!same_block(now_row + b * kBlockPixels, block(y, b), width_of(b))) mask = uint8_t(mask | 1u << b);
        return mask;
    }

    int w_, h_, per_row_;
    std::vector<Block> blocks_;
    std::array<uint8_t, 768> rgb_{};
    bool empty_ = true;
};

// The player's side of the comparison: its own picture before, the colours
// ffmpeg shows, and each new picture of the player against ffmpeg's change.
class Matcher {
public:
    Matcher(int w, int h) : last_(w, h) {}

    // Whether `now` repeats the player's picture before (never the first).
    // Its changed blocks are kept for what follows.
    bool repeats(const Rows& now, const std::array<uint8_t, 768>& rgb) { return !last_.differs(now, rgb, changed_); }

    // Compares `now` (after repeats()) with ffmpeg's `theirs`, the change
    // from ffmpeg's picture before, which equals the player's picture
    // before: where picture `i` of both parts, or nothing. Then `now` is
    // the player's picture before.
    std::string compare(size_t i, const Rows& now, const std::array<uint8_t, 768>& rgb, const Change& theirs) {
        if (theirs.colours_changed) their_rgb_ = theirs.rgb;
        std::string parted;
        if (theirs.changed != changed_) {
            parted = first_pixel_apart(i, now, theirs);
        } else {
            size_t k = 0;
            for (int y = 0; y < now.h && parted.empty(); ++y)
                for (int b = 0; changed_[size_t(y)] >> b; ++b) {
                    if (!(changed_[size_t(y)] >> b & 1)) continue;
                    const size_t n = last_.width_of(b);
                    const uint8_t* ours = now.row(y) + b * kBlockPixels;
                    if (std::memcmp(ours, theirs.blocks[k++].pixels, n) != 0) {
                        parted = first_pixel_apart(i, now, theirs);
                        break;
                    }
                }
        }
        if (parted.empty()) parted = colours_apart(i, now, rgb);
        if (parted.empty()) take(now, rgb);
        return parted;
    }

    // Takes `now` (after repeats()) as the player's picture before, with no
    // picture of ffmpeg's to compare.
    void take(const Rows& now, const std::array<uint8_t, 768>& rgb) { last_.take(now, rgb, changed_); }

private:
    // The first pixel where `now` and ffmpeg's picture (the picture before,
    // `theirs` applied) part, in the order of rows and pixels.
    std::string first_pixel_apart(size_t i, const Rows& now, const Change& theirs) const {
        size_t k = 0;
        for (int y = 0; y < now.h; ++y)
            for (int b = 0; b < last_.per_row(); ++b) {
                const bool changed = theirs.changed[size_t(y)] >> b & 1;
                const uint8_t* t = changed ? theirs.blocks[k++].pixels : last_.block(y, b);
                const uint8_t* o = now.row(y) + b * kBlockPixels;
                for (size_t x = 0; x < last_.width_of(b); ++x)
                    if (o[x] != t[x])
                        return "picture " + std::to_string(i) + ": first different pixel, number " +
                               std::to_string(size_t(y) * size_t(now.w) + size_t(b * kBlockPixels) + x);
            }
        return "";
    }

    static bool dac_precision(uint8_t a, uint8_t b) { return (a >> 2) == (b >> 2); }

    // A picture is its pixels' colours: an entry no pixel shows may differ
    // (a file without a palette shows VGA's start-up colours in the player
    // and ffmpeg's black elsewhere, while both show the same black screen).
    // Mostly the whole palettes agree, and the pixels need no look.
    std::string colours_apart(size_t i, const Rows& now, const std::array<uint8_t, 768>& rgb) const {
        if (rgb == their_rgb_) return "";  // both widen 6 bits alike
        std::array<bool, 256> differs{};
        bool any = false;
        for (size_t c = 0; c < rgb.size(); ++c)
            if (!dac_precision(rgb[c], their_rgb_[c])) differs[c / 3] = any = true;
        if (!any) return "";
        std::array<bool, 256> used{};
        for (int y = 0; y < now.h; ++y)
            for (int x = 0; x < now.w; ++x) used[now.row(y)[x]] = true;
        for (size_t entry = 0; entry < used.size(); ++entry)
            if (used[entry] && differs[entry])
                return "picture " + std::to_string(i) + ": palette entry " + std::to_string(entry) + " differs";
        return "";
    }

    LastPicture last_;
    std::array<uint8_t, kMaxRows> changed_{};
    std::array<uint8_t, 768> their_rgb_{};
};

}  // namespace flicheck
