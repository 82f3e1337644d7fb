// The CD requests of the player and the track table they fill.
#include "cdaudio/cdrom.h"
#include "pc/cdrom.h"
#include "support/test_machine.h"

using namespace cdaudio;

// Sends the player's CD requests to the machine's emulated drives and checks what they leave in
// global state: the drive list, the track table cd_t with its first and last track, and the status
// words. boot_with() configures one drive with a disc and a second, empty one, boots, and then
// resets the globals so that nothing remains from an earlier test. cd_init() has to find the
// drives first; later requests name a drive by its index in that list, not by its DOS number. The
// address conversions are tested without a machine.
class CdRequestTest : public testsupport::MachineTest {
protected:
    void boot_with(std::vector<pc::CdTrack> tracks, uint32_t leadout, uint8_t drive = 3) {
        pc::CdDisc disc;
        disc.tracks = std::move(tracks);
        disc.leadout = leadout;
        // Drive numbers count from A = 0, so the default 3 is D: and the empty drive after it is
        // E:.
        cfg.cd_drives.push_back({drive, disc});
        cfg.cd_drives.push_back({uint8_t(drive + 1), std::nullopt});
        boot();
        reset_state();
    }
};

TEST(CdAddresses, FrameCountsAndMinuteSecondFrame) {
    // The minute is in bits 16 to 23, the second in bits 8 to 15 and the frame in the low byte: (0
    // * 60 + 2) * 75 + 0 = 150.
    EXPECT_EQ(red2hsg(0x000200), 150u) << "00:02:00";
    // The expression comes to minute 255, second 74, frame 59. A second above 59 is not rejected
    // but simply counted on.
    EXPECT_EQ(red2hsg(0x3B4A3B - 0x3B0000 + (255u << 16)), (255u * 60 + 74) * 75 + 59);
    // These sit on the carries: 74 and 75 around a full second, 4499 as 00:59:74 just before a
    // full minute, and last 255:59:74, the highest address whose minute fits in a byte.
    for (uint32_t n : {0u, 1u, 74u, 75u, 4499u, 22325u, 255u * 60 * 75 + 59 * 75 + 74}) {
        EXPECT_EQ(red2hsg(hsg2red(n)), n) << n;
    }
    // 22325 = 297 * 75 + 50, and 297 seconds are 4 minutes 57, which gives frame 50, second 57,
    // minute 4.
    EXPECT_EQ(hsg2red(22325), uint32_t(50 | 57 << 8 | 4 << 16));
}

TEST_F(CdRequestTest, NoExtensionMeansNoDrive) {
    boot();
    reset_state();
    EXPECT_EQ(cd_init(), 0);
}

TEST_F(CdRequestTest, DrivesAndTheirLetters) {
    boot_with({{1, 150, false}}, 5000);
    EXPECT_EQ(cd_init(), 1);
    EXPECT_EQ(lwanz, 2);
    EXPECT_EQ(lwno[0], 3);
    EXPECT_EQ(lwch[0], 'D');
    EXPECT_EQ(lwch[1], 'E');
}

TEST_F(CdRequestTest, TrackTableHoldsStartsLengthsAndKinds) {
    boot_with({{1, 150, true}, {2, 1000, false}, {3, 23500, false}}, 40000);
    ASSERT_EQ(cd_init(), 1);
    open_drv(0);
    flush_in(0);
    disk_info(0);
    EXPECT_EQ(low_track, 1);
    EXPECT_EQ(high_track, 3);
    EXPECT_EQ(cd_t[1].datentype, 0);
    EXPECT_EQ(cd_t[2].datentype, 1);
    EXPECT_EQ(uint32_t(cd_t[1].a_HSG), 150u);
    EXPECT_EQ(uint32_t(cd_t[1].a_RED), 0x000200u);
    // e_HSG is a length, not an end address: next start minus own start minus 175, here 23500 -
    // 1000 - 175.
    EXPECT_EQ(uint32_t(cd_t[2].e_HSG), 22325u);
    EXPECT_EQ(uint32_t(cd_t[2].e_RED), hsg2red(22325));
    // The last track has no successor, so the lead-out takes the place of the next start.
    EXPECT_EQ(uint32_t(cd_t[3].e_HSG), 40000u - 23500 - 175);
    EXPECT_EQ(cd_t[3].trackno, 3);
    EXPECT_EQ(cd_t[0].trackno, 0);
    close_drv(0);
    EXPECT_EQ(machine->cd().open_count(0), 0);
}

TEST_F(CdRequestTest, MediaChangedOrUnknownAsksForDeviceStatusFirst) {
    boot_with({{1, 150, false}}, 5000);
    ASSERT_EQ(cd_init(), 1);
    struct Case {
        uint8_t answer;
        std::vector<uint8_t> expected;  // commands sent by flush_in
    } cases[] = {{0xFF, {3, 3, 7}}, {0x00, {3, 3, 7}}, {0x01, {3, 7}}};
    for (auto& c : cases) {
        machine->cd().set_media_answer(0, c.answer);
        size_t before = machine->cd().log().size();
        // Cleared in each round, so that a nonzero value afterwards can only come from this call's
        // extra device status request.
        rqstatus = 0;
        flush_in(0);
        std::vector<uint8_t> sent(machine->cd().log().begin() + long(before), machine->cd().log().end());
        EXPECT_EQ(sent, c.expected) << int(c.answer);
        EXPECT_EQ(rqstatus != 0, c.expected.size() == 3);
    }
    EXPECT_EQ(is_red, 1);
}

TEST_F(CdRequestTest, FailedDiskInfoReadsTrackZeroOnly) {
    boot_with({}, 0);
    ASSERT_EQ(cd_init(), 1);
    disk_info(0);
    EXPECT_EQ(low_track, 0);
    EXPECT_EQ(high_track, 0);
    EXPECT_NE(cd_stat & 0x8000, 0) << "the last request failed and was recorded";
}

TEST_F(CdRequestTest, TracksAboveTheTableAreNotStored) {
    std::vector<pc::CdTrack> tracks;
    for (uint8_t t = 90; t <= 99; ++t) tracks.push_back({t, uint32_t(150 + (t - 90) * 1000), false});
    boot_with(tracks, 20000);
    ASSERT_EQ(cd_init(), 1);
    disk_info(0);
    EXPECT_EQ(high_track, 99);
    EXPECT_EQ(uint32_t(cd_t[98].a_HSG), 150u + 8000);
    // Track 98 starts at 8150 and track 99 at 9150, so the length is 825 even though 99 itself is
    // not stored.
    EXPECT_EQ(uint32_t(cd_t[98].e_HSG), 1000u - 175) << "track 98 still ends where 99 starts";
}

// Each request takes its block from conventional memory only while it runs:
// the player's whole sequence gives back every paragraph, and with memory
// used up a request is not sent and says so in its status.
TEST_F(CdRequestTest, RequestBlocksAreGivenBackAfterEachRequest) {
    boot_with({{1, 150, false}, {2, 1000, false}}, 5000);
    uint32_t free_before = machine->free_paragraphs();
    ASSERT_EQ(cd_init(), 1);
    open_drv(0);
    flush_in(0);
    disk_info(0);
    // Repeated so that even one paragraph lost per request would add up in the count below.
    for (int i = 0; i < 100; ++i) cd_info(0);
    close_drv(0);
    EXPECT_EQ(high_track, 2);
    EXPECT_EQ(machine->free_paragraphs(), free_before);

    // Takes blocks of each size until one is refused, then halves the size, down to a single
    // 16-byte paragraph, so that small gaps are filled as well.
    for (uint32_t size = 0x10000; size >= 16; size /= 2) {
        while (machine->alloc(size)) {
        }
    }
    ASSERT_EQ(machine->free_paragraphs(), 0u);
    size_t sent = machine->cd().log().size();
    open_drv(0);
    EXPECT_EQ(machine->cd().log().size(), sent);
    EXPECT_EQ(cd_stat & 0x8000, 0x8000);
    // cd_init() needs memory for its requests too, so it now reports no drive although two are
    // configured.
    EXPECT_EQ(cd_init(), 0);
}
