// Sharp scaling: whole pixels, then smoothed in the last fraction; the
// window's one-step scaler gives what the two steps give.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/screen/scale.h"

namespace {

TEST(SharpScaler, GivesWhatEnlargingThenSmoothingGivesAndKnowsWhichRowsARowReaches) {
    struct Case {
        int pw, ph, dw, dh;
    } cases[] = {{320, 200, 909, 682}, {320, 200, 1280, 960}, {720, 400, 533, 400},
                 {640, 480, 640, 480}, {320, 200, 320, 240},  {720, 400, 1600, 1200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dw) + " x " + std::to_string(c.dh) + " from " + std::to_string(c.pw));
        std::vector<uint32_t> src(size_t(c.pw) * size_t(c.ph));
        for (size_t i = 0; i < src.size(); ++i) src[i] = 0xFF000000u | uint32_t((i * 2654435761u) & 0xFFFFFF);
        int sx = 1, sy = 1;
        host::sharp_factors(c.pw, c.ph, c.dw, c.dh, sx, sy);
        std::vector<uint32_t> big, want;
        host::enlarge(src.data(), c.pw, c.ph, sx, sy, big);
        host::smooth_to(big.data(), c.pw * sx, c.ph * sy, c.dw, c.dh, want);
        host::SharpScaler scaler;
        scaler.set(c.pw, c.ph, c.dw, c.dh);
        std::vector<uint32_t> got(size_t(c.dw) * size_t(c.dh));
        scaler.rows(src.data(), 0, c.dh - 1, got.data(), c.dw * 4);
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int((got[i] >> shift) & 0xFF) - int((want[i] >> shift) & 0xFF)));
        EXPECT_LE(worst, 1);
        // A changed source row: the output rows it reaches, drawn again
        // alone, give the same as drawing everything again.
        const int row = c.ph / 2;
        for (int x = 0; x < c.pw; ++x) src[size_t(row) * size_t(c.pw) + size_t(x)] ^= 0x00FFFFFFu;
        int y0 = 0, y1 = -1;
        scaler.reach(row, row, y0, y1);
        ASSERT_LE(y0, y1);
        EXPECT_LE(y1 - y0 + 1, sy * c.dh / (c.ph * sy) + 2);
        scaler.rows(src.data(), y0, y1, got.data() + size_t(y0) * size_t(c.dw), c.dw * 4);
        std::vector<uint32_t> all(got.size());
        scaler.rows(src.data(), 0, c.dh - 1, all.data(), c.dw * 4);
        EXPECT_EQ(got, all);
    }
}

}  // namespace
