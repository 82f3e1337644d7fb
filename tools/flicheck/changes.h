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
#include <memory>
#include <new>
#include <utility>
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

// Blocks that come into being unset: of a change's room for a whole
// picture, only the part a change fills takes memory.
template <class T>
struct Unset : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Unset<U>;
    };
    Unset() = default;
    template <class U>
    Unset(const Unset<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// How a picture differs from the one before it on its side.
struct Change {
    std::array<uint8_t, kMaxRows> changed{};  // by row, bit b: the row's block b
    bool colours_changed = false;
    std::array<uint8_t, 768> rgb{};           // the new colours, when they changed
    std::vector<Block, Unset<Block>> blocks;  // the changed blocks' pixels, by row, then from the left
    size_t count = 0;                         // of them
};

// ---- the block work of one picture -----------------------------------------
//
// Whole blocks are compared and copied in vectors as wide as the processor
// has: 16 bytes anywhere, 32 where it has AVX2 (chosen once, at the first
// use). A row's last block, when shorter, goes byte by byte.

enum class Vectors { Narrow, Wide };

namespace blockwork {

#define FLICHECK_ALWAYS_INLINE __attribute__((always_inline)) inline

using Piece16 = uint64_t __attribute__((vector_size(16)));
using Piece32 = uint64_t __attribute__((vector_size(32)));

template <class Piece>
FLICHECK_ALWAYS_INLINE bool same_whole(const uint8_t* a, const uint8_t* b) {
    Piece d{};
    for (size_t i = 0; i < size_t(kBlockPixels); i += sizeof(Piece)) {
        Piece x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        d |= x ^ y;
    }
    uint64_t any = 0;
    for (size_t k = 0; k < sizeof(Piece) / sizeof(uint64_t); ++k) any |= d[k];
    return any == 0;
}

FLICHECK_ALWAYS_INLINE void copy_whole(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, kBlockPixels); }

template <class Piece>
FLICHECK_ALWAYS_INLINE bool same(const uint8_t* a, const uint8_t* b, size_t n) {
    return n == size_t(kBlockPixels) ? same_whole<Piece>(a, b) : std::memcmp(a, b, n) == 0;
}

FLICHECK_ALWAYS_INLINE void copy(uint8_t* to, const uint8_t* from, size_t n) {
    if (n == size_t(kBlockPixels)) copy_whole(to, from);
    else std::memcpy(to, from, n);
}

// A picture's blocks as a side keeps them: `per_row` a row, `w` pixels wide.
struct Grid {
    Block* blocks;
    int w, h, per_row;
    size_t width_of(int b) const { return size_t(std::min(kBlockPixels, w - b * kBlockPixels)); }
    uint8_t* at(int y, int b) const { return blocks[size_t(y) * size_t(per_row) + size_t(b)].pixels; }
};

// The blocks of `now` that differ from `last`, row by row into `changed`;
// whether any does.
template <class Piece>
FLICHECK_ALWAYS_INLINE bool diff(const Rows& now, const Grid& last, uint8_t* changed) {
    uint8_t any = 0;
    for (int y = 0; y < last.h; ++y) {
        const uint8_t* row = now.row(y);
        uint8_t mask = 0;
        for (int b = 0; b < last.per_row; ++b)
            if (!same<Piece>(row + b * kBlockPixels, last.at(y, b), last.width_of(b))) mask = uint8_t(mask | 1u << b);
        changed[y] = mask;
        any |= mask;
    }
    return any != 0;
}

// As diff(), and each differing block (every one when `all`) taken into
// `last` and put after the `*count` blocks of `out`, whose writes are asked
// for ahead: `out` is read on another core, and its lines come back from
// there.
template <class Piece>
FLICHECK_ALWAYS_INLINE bool change(const Rows& now, const Grid& last, bool all, uint8_t* changed, Block* out,
                                   size_t* count) {
    constexpr size_t kAhead = 16;  // blocks
    const size_t capacity = size_t(last.h) * size_t(last.per_row);
    size_t k = *count;
    for (int y = 0; y < last.h; ++y) {
        const uint8_t* row = now.row(y);
        uint8_t mask = 0;
        for (int b = 0; b < last.per_row; ++b) {
            const uint8_t* from = row + b * kBlockPixels;
            uint8_t* mine = last.at(y, b);
            const size_t n = last.width_of(b);
            if (!all && same<Piece>(from, mine, n)) continue;
            mask = uint8_t(mask | 1u << b);
            if (k + kAhead < capacity) __builtin_prefetch(out[k + kAhead].pixels, 1);
            copy(mine, from, n);
            copy(out[k++].pixels, from, n);
        }
        changed[y] = mask;
    }
    const bool any = k != *count;
    *count = k;
    return any;
}

// The blocks `changed` of `now` taken into `last`.
FLICHECK_ALWAYS_INLINE void take(const Rows& now, const Grid& last, const uint8_t* changed) {
    for (int y = 0; y < last.h; ++y)
        for (int b = 0; changed[y] >> b; ++b)
            if (changed[y] >> b & 1) copy(last.at(y, b), now.row(y) + b * kBlockPixels, last.width_of(b));
}

// Whether the blocks `changed` of `now` are those of `theirs`, in order.
template <class Piece>
FLICHECK_ALWAYS_INLINE bool same_changes(const Rows& now, const Grid& last, const uint8_t* changed,
                                         const Block* theirs) {
    size_t k = 0;
    for (int y = 0; y < last.h; ++y)
        for (int b = 0; changed[y] >> b; ++b)
            if (changed[y] >> b & 1 &&
                !same<Piece>(now.row(y) + b * kBlockPixels, theirs[k++].pixels, last.width_of(b)))
                return false;
    return true;
}

struct Kernels {
    bool (*diff)(const Rows&, const Grid&, uint8_t*);
    bool (*change)(const Rows&, const Grid&, bool, uint8_t*, Block*, size_t*);
    void (*take)(const Rows&, const Grid&, const uint8_t*);
    bool (*same_changes)(const Rows&, const Grid&, const uint8_t*, const Block*);
};

template <class Piece>
struct Narrow {
    static bool diff(const Rows& n, const Grid& l, uint8_t* c) { return blockwork::diff<Piece>(n, l, c); }
    static bool change(const Rows& n, const Grid& l, bool a, uint8_t* c, Block* o, size_t* k) {
        return blockwork::change<Piece>(n, l, a, c, o, k);
    }
    static void take(const Rows& n, const Grid& l, const uint8_t* c) { blockwork::take(n, l, c); }
    static bool same_changes(const Rows& n, const Grid& l, const uint8_t* c, const Block* t) {
        return blockwork::same_changes<Piece>(n, l, c, t);
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define FLICHECK_WIDE 1
#define FLICHECK_AVX2 __attribute__((target("avx2")))
struct Wide {
    FLICHECK_AVX2 static bool diff(const Rows& n, const Grid& l, uint8_t* c) {
        return blockwork::diff<Piece32>(n, l, c);
    }
    FLICHECK_AVX2 static bool change(const Rows& n, const Grid& l, bool a, uint8_t* c, Block* o, size_t* k) {
        return blockwork::change<Piece32>(n, l, a, c, o, k);
    }
    FLICHECK_AVX2 static void take(const Rows& n, const Grid& l, const uint8_t* c) { blockwork::take(n, l, c); }
    FLICHECK_AVX2 static bool same_changes(const Rows& n, const Grid& l, const uint8_t* c, const Block* t) {
        return blockwork::same_changes<Piece32>(n, l, c, t);
    }
};
#undef FLICHECK_AVX2
#else
#define FLICHECK_WIDE 0
#endif

template <class K>
constexpr Kernels kernels_of() {
    return {&K::diff, &K::change, &K::take, &K::same_changes};
}

inline bool has_wide() {
#if FLICHECK_WIDE
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

inline Kernels& current() {
#if FLICHECK_WIDE
    static Kernels k = has_wide() ? kernels_of<Wide>() : kernels_of<Narrow<Piece16>>();
#else
    static Kernels k = kernels_of<Narrow<Piece16>>();
#endif
    return k;
}

#undef FLICHECK_ALWAYS_INLINE

}  // namespace blockwork

// Which vectors the block work uses from now on (tests try both); false,
// and no change, where the processor has no wide ones.
inline bool use_vectors(Vectors v) {
    if (v == Vectors::Wide && !blockwork::has_wide()) return false;
#if FLICHECK_WIDE
    blockwork::current() = v == Vectors::Wide ? blockwork::kernels_of<blockwork::Wide>()
                                              : blockwork::kernels_of<blockwork::Narrow<blockwork::Piece16>>();
#endif
    return true;
}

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
    bool differs(const Rows& now, const std::array<uint8_t, 768>& rgb, std::array<uint8_t, kMaxRows>& changed) {
        if (empty_) {
            for (int y = 0; y < h_; ++y) changed[size_t(y)] = uint8_t((1u << per_row_) - 1);
            return true;
        }
        const bool pixels = blockwork::current().diff(now, grid(), changed.data());
        return pixels || rgb != rgb_;
    }

    // Takes the blocks `changed` of `now`, and its colours.
    void take(const Rows& now, const std::array<uint8_t, 768>& rgb, const std::array<uint8_t, kMaxRows>& changed) {
        blockwork::current().take(now, grid(), changed.data());
        rgb_ = rgb;
        empty_ = false;
    }

    // `now` as it differs from this picture into `out`, and `now` this
    // picture; false when it repeats this one (`out` then of no use). One
    // pass over both: only a changed block is copied.
    bool change_to(const Rows& now, const std::array<uint8_t, 768>& rgb, Change& out) {
        if (out.blocks.size() < blocks_.size()) out.blocks.resize(blocks_.size());
        // `out` is read on another core: its lines are asked for ahead of the writes.
        for (size_t i = 0; i < out.changed.size(); i += kBlockPixels) __builtin_prefetch(&out.changed[i], 1);
        for (size_t i = 0; i < out.rgb.size(); i += kBlockPixels) __builtin_prefetch(&out.rgb[i], 1);
        out.count = 0;
        bool any = blockwork::current().change(now, grid(), empty_, out.changed.data(), out.blocks.data(), &out.count);
        out.colours_changed = empty_ || rgb != rgb_;
        if (out.colours_changed) out.rgb = rgb_ = rgb;
        any |= out.colours_changed;
        empty_ = false;
        return any;
    }

    // Whether the blocks `changed` of `now` are the blocks of `theirs`.
    bool same_changes(const Rows& now, const std::array<uint8_t, kMaxRows>& changed, const Change& theirs) {
        return blockwork::current().same_changes(now, grid(), changed.data(), theirs.blocks.data());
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
    blockwork::Grid grid() { return {blocks_.data(), w_, h_, per_row_}; }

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
        if (theirs.changed != changed_ || !last_.same_changes(now, changed_, theirs))
            parted = first_pixel_apart(i, now, theirs);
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
