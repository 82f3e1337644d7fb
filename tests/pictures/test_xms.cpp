// The XMS block store over the machine's driver: presence, free memory,
// blocks, and moves that the driver takes or refuses.
#include <gtest/gtest.h>

#include "pictures_fixture.h"

namespace pictest {
namespace {

// Checks the XMS block functions against the emulated driver. Each test sets any change to the
// memory size before start(), then asks test_xms() before it allocates. Handles from alo_xms() go
// to the save, fetch and release calls, while block() reaches the same memory through the machine,
// so a move can be checked without trusting the opposite move. It dereferences the machine's
// pointer and therefore needs a handle that is still allocated.
class XmsTest : public PicturesTest {
protected:
    std::vector<uint8_t>& block(uint16_t h) { return *machine->xms().block(h); }
};

TEST_F(XmsTest, WithoutADriverEverythingFails) {
    cfg.xms_kb = 0;
    start();
    EXPECT_EQ(inst::test_xms(), 0);
    EXPECT_EQ(inst::alo_xms(1), 0);
    uint8_t* buf = far(16);
    EXPECT_EQ(inst::sicher_xms(1, buf, 0, 2), 0);
    EXPECT_EQ(inst::hole_xms(1, buf, 0, 2), 0);
    // Releasing gives no result to compare; here the call only has to return.
    inst::rel_xms(1);
}

TEST_F(XmsTest, FreeMemoryIsReportedAndNoneLeftReadsAs65535) {
    cfg.xms_kb = 2000;
    start();
    EXPECT_EQ(inst::test_xms(), 2000);
    uint16_t a = inst::alo_xms(450);
    ASSERT_NE(a, 0);
    EXPECT_EQ(inst::test_xms(), 1550);
    uint16_t b = inst::alo_xms(1550);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    // 450 + 1550 uses up all 2000 KB, and an empty pool reads as 0xFFFF, which must not be taken
    // for an amount.
    EXPECT_EQ(inst::test_xms(), 0xFFFF);
    EXPECT_EQ(inst::alo_xms(1), 0);
    inst::rel_xms(b);
    EXPECT_EQ(inst::test_xms(), 1550);
    EXPECT_EQ(machine->xms().handles_in_use(), 1u);
}

TEST_F(XmsTest, MovesAreTakenOrRefusedWholeAsTheDriverRules) {
    start();
    ASSERT_NE(inst::test_xms(), 0);
    uint16_t h = inst::alo_xms(1);
    ASSERT_NE(h, 0);
    uint8_t* buf = far(2048);
    struct Case {
        uint32_t offset, length;
        bool taken;
    };
    // A move is taken when its length is even and it ends within the 1024 bytes. Odd offsets are
    // fine, and so is length 0 at the very end. 1022 + 2 just fits, 1023 + 2 does not, and
    // 0xFFFFFFFE + 4 would wrap to 2 in 32 bits but is still refused.
    const Case cases[] = {
        {0, 2, true},  {1, 2, true},  {1021, 2, true},  {1022, 2, true},  {0, 1024, true},  {1024, 0, true},
        {0, 3, false}, {5, 1, false}, {1023, 2, false}, {1024, 2, false}, {2, 1024, false}, {0xFFFFFFFE, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        // Save: the block changes exactly where it should, or not at all.
        for (int i = 0; i < 2048; ++i) buf[i] = uint8_t(i * 3 + 1);
        std::fill(block(h).begin(), block(h).end(), 0xAB);
        auto want = block(h);
        // Refused cases skip the copy because their offset may lie outside the vector.
        if (c.taken) std::copy_n(buf, c.length, want.begin() + c.offset);
        EXPECT_EQ(inst::sicher_xms(h, buf, c.offset, c.length), c.taken ? 1 : 0);
        EXPECT_EQ(block(h), want);

        // Fetch: the buffer changes exactly where it should, or not at all.
        for (size_t i = 0; i < block(h).size(); ++i) block(h)[i] = uint8_t(i * 7);
        std::vector<uint8_t> before(buf, buf + 2048), after = before;
        if (c.taken) std::copy_n(block(h).begin() + c.offset, c.length, after.begin());
        EXPECT_EQ(inst::hole_xms(h, buf, c.offset, c.length), c.taken ? 1 : 0);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2048), after);
    }
}

TEST_F(XmsTest, WhatIsSavedComesBackAndAReleasedBlockIsGone) {
    start();
    ASSERT_NE(inst::test_xms(), 0);
    uint16_t h = inst::alo_xms(inst::kBoxStoreKb);
    ASSERT_NE(h, 0);
    uint8_t* out = far(640);
    uint8_t* in = far(640);
    for (int i = 0; i < 640; ++i) out[i] = uint8_t(i ^ 0x5C);
    // The far end of the box store's block takes a row as well.
    for (uint32_t off : {0u, 7u, 153600u, inst::kBoxStoreBytes - 640}) {
        // The saved row is the same in every round, so without clearing, a fetch that did nothing
        // would pass on the previous round's bytes.
        std::memset(in, 0, 640);
        ASSERT_EQ(inst::sicher_xms(h, out, off, 640), 1) << off;
        ASSERT_EQ(inst::hole_xms(h, in, off, 640), 1) << off;
        EXPECT_EQ(std::memcmp(in, out, 640), 0) << off;
    }
    inst::rel_xms(h);
    EXPECT_EQ(machine->xms().block(h), nullptr);
    EXPECT_EQ(inst::sicher_xms(h, out, 0, 2), 0);
}

}  // namespace
}  // namespace pictest
