// The check's comparison of the two sides' pictures, each told by how it
// differs from that side's picture before: it finds what a comparison of the
// whole pictures finds, wherever the two part.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "flicheck/changes.h"

namespace {

using flicheck::Picture;

Picture blank(int w, int h) {
    Picture p;
    p.pixels.assign(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = uint8_t(4 * (i % 64));
    return p;
}

flicheck::Rows rows_of(const Picture& p, int w, int h) { return {p.pixels.data(), size_t(w), w, h}; }

// The two sides as the check runs them: ffmpeg's pictures become changes on
// its side, the player's are matched against them one by one. Where they
// part and how many pictures each showed, as the check tells it.
struct Outcome {
    std::string parted;
    size_t ours = 0, theirs = 0;
};

Outcome by_changes(const std::vector<Picture>& ours, const std::vector<Picture>& theirs, int w, int h) {
    std::deque<flicheck::Change> changes;
    flicheck::LastPicture last(w, h);
    flicheck::Change c;
    for (const Picture& p : theirs)
        if (last.change_to(rows_of(p, w, h), p.rgb, c)) changes.push_back(c);
    Outcome run;
    run.theirs = changes.size();
    flicheck::Matcher matcher(w, h);
    for (const Picture& p : ours) {
        const flicheck::Rows now = rows_of(p, w, h);
        if (matcher.repeats(now, p.rgb)) continue;
        ++run.ours;
        if (changes.empty()) {
            matcher.take(now, p.rgb);
            continue;
        }
        run.parted = matcher.compare(run.ours - 1, now, p.rgb, changes.front());
        changes.pop_front();
        if (!run.parted.empty()) break;
    }
    return run;
}

// The same by whole pictures.
std::vector<Picture> without_repeats(const std::vector<Picture>& all) {
    std::vector<Picture> out;
    for (const Picture& p : all)
        if (out.empty() || !(out.back() == p)) out.push_back(p);
    return out;
}

Outcome by_whole_pictures(const std::vector<Picture>& ours_all, const std::vector<Picture>& theirs_all) {
    const std::vector<Picture> ours = without_repeats(ours_all), theirs = without_repeats(theirs_all);
    Outcome run;
    run.ours = ours.size();
    run.theirs = theirs.size();
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        const Picture &a = ours[i], &b = theirs[i];
        for (size_t k = 0; k < a.pixels.size() && run.parted.empty(); ++k)
            if (a.pixels[k] != b.pixels[k])
                run.parted = "picture " + std::to_string(i) + ": first different pixel, number " + std::to_string(k);
        std::array<bool, 256> shown{};
        for (uint8_t px : a.pixels) shown[px] = true;
        for (size_t e = 0; e < 256 && run.parted.empty(); ++e) {
            bool apart = false;
            for (size_t k = 3 * e; k < 3 * e + 3; ++k) apart |= (a.rgb[k] >> 2) != (b.rgb[k] >> 2);
            if (shown[e] && apart)
                run.parted = "picture " + std::to_string(i) + ": palette entry " + std::to_string(e) + " differs";
        }
        if (!run.parted.empty()) {
            run.ours = run.theirs = i + 1;
            break;
        }
    }
    return run;
}

// Runs `check` with the block work in each width of vectors the processor
// has, and leaves the widest in use.
template <class Check>
void in_every_width(const Check& check) {
    for (flicheck::Vectors v : {flicheck::Vectors::Narrow, flicheck::Vectors::Wide}) {
        if (!flicheck::use_vectors(v)) continue;
        SCOPED_TRACE(v == flicheck::Vectors::Wide ? "wide vectors" : "narrow vectors");
        check();
    }
    if (!flicheck::use_vectors(flicheck::Vectors::Wide)) flicheck::use_vectors(flicheck::Vectors::Narrow);
}

}  // namespace

// Cases where one side's change alone would look like the other's: each
// side compares with its own picture before, and a difference that only one
// side's change shows, or only the first picture, is still found.
TEST(FlicheckChanges, FindWhereThePicturesPartLikeAComparisonOfWholePictures) {
    const int w = 320, h = 200;
    const Picture a = blank(w, h);
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> pixels, const Picture& from) {
        Picture p = from;
        for (auto [at, v] : pixels) p.pixels[at] = v;
        return p;
    };
    auto colour = [](const Picture& from, size_t entry, uint8_t r) {
        Picture p = from;
        p.rgb[3 * entry] = r;
        return p;
    };
    const Picture b = with({{5 * 320 + 70, 1}}, a);     // row 5, its second block
    const Picture b2 = with({{5 * 320 + 70, 2}}, a);    // the same pixel, another colour
    const Picture c = with({{150 * 320 + 319, 3}}, b);  // and the last pixel of row 150
    const Picture d = with({{150 * 320 + 319, 3}}, a);  // that one alone
    struct Case {
        const char* what;
        std::vector<Picture> ours, theirs;
        const char* parted;
    } cases[] = {
        {"the same, with repeats", {a, a, b, c, c, a}, {a, b, b, c, a}, ""},
        {"a row only the player changed", {a, b, c}, {a, a, d}, "picture 1: first different pixel, number 1670"},
        {"a row only ffmpeg changed", {a, a, d}, {a, b, c}, "picture 1: first different pixel, number 1670"},
        {"the same row changed to other bytes", {a, b}, {a, b2}, "picture 1: first different pixel, number 1670"},
        {"only the first picture differs", {b, c}, {a, d}, "picture 0: first different pixel, number 1670"},
        {"the player changes a row back, ffmpeg does not", {a, b, a}, {a, b, b}, ""},
        {"only the colours change, of a colour shown",
         {a, colour(a, 0, 200)},
         {a, colour(a, 0, 100)},
         "picture 1: palette entry 0 differs"},
        {"only the colours change, of a colour nobody shows", {a, colour(a, 9, 200)}, {a, colour(a, 9, 100)}, ""},
        {"only the player's colours change",
         {a, colour(a, 0, 200), b},
         {a, b},
         "picture 1: first different pixel, number 1670"},
        {"colours apart at the DAC's precision only", {colour(a, 0, 200)}, {colour(a, 0, 203)}, ""},
    };
    in_every_width([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            const Outcome got = by_changes(k.ours, k.theirs, w, h);
            const Outcome want = by_whole_pictures(k.ours, k.theirs);
            EXPECT_EQ(want.parted, k.parted);
            EXPECT_EQ(got.parted, want.parted);
            if (want.parted.empty()) {
                EXPECT_EQ(got.ours, want.ours);
                EXPECT_EQ(got.theirs, want.theirs);
            }
        }
    });
}

// Pictures whose rows end inside a block, changed at random in few places on
// both sides, now alike and now not: the changes find the same as the
// whole pictures, every time.
TEST(FlicheckChanges, AgreeWithWholePicturesOnRandomEdits) {
    in_every_width([] {
        std::mt19937 rng(25);
        for (int round = 0; round < 400; ++round) {
            SCOPED_TRACE(round);
            const int w = 1 + int(rng() % 200), h = 1 + int(rng() % 12);
            Picture p = blank(w, h);
            std::vector<Picture> ours, theirs;
            const int frames = 1 + int(rng() % 8);
            const int parting = int(rng() % (2 * frames));  // beyond the end: never
            for (int f = 0; f < frames; ++f) {
                for (int e = int(rng() % 4); e > 0; --e) p.pixels[rng() % p.pixels.size()] = uint8_t(rng() % 4);
                if (rng() % 4 == 0) p.rgb[rng() % 768] = uint8_t(rng());
                Picture q = p;
                if (f == parting) {
                    if (rng() % 2) q.pixels[rng() % q.pixels.size()] ^= uint8_t(1 + rng() % 3);
                    else q.rgb[rng() % 768] ^= uint8_t(4 << (rng() % 6));
                }
                ours.push_back(p);
                theirs.push_back(q);
                if (rng() % 5 == 0) ours.push_back(p);  // a repeat on one side only
            }
            const Outcome got = by_changes(ours, theirs, w, h);
            const Outcome want = by_whole_pictures(ours, theirs);
            EXPECT_EQ(got.parted, want.parted);
            if (want.parted.empty()) {
                EXPECT_EQ(got.ours, want.ours);
                EXPECT_EQ(got.theirs, want.theirs);
            }
        }
    });
}
