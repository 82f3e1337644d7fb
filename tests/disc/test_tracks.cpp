// The track table the player reads from the CD driver comes from the image:
// an ISO image is one data track, a cue sheet gives every track.
#include <gtest/gtest.h>

#include "cdaudio/cdrom.h"
#include "disc_images.h"
#include "host/disc/disc.h"
#include "host/base/error.h"
#include "pc/disc/volume.h"

namespace fs = std::filesystem;
using namespace disctest;
using testsupport::TempDir;

namespace {

// Builds an ISO image from two small files, loads it alone or as the data track of a cue sheet,
// and compares the player's track table with numbers worked out from the image size. The
// constructor makes the image, each test turns it or a sheet into a disc with host::load_disc, and
// read_table boots the machine with that disc and runs the player's requests. Their results land
// in variables of namespace cdaudio, so read_table has to come before the checks. The last test
// boots nothing and expects load_disc to throw.
class TrackTable : public testsupport::MachineTest {
protected:
    TempDir medium, work;
    fs::path iso;
    uint32_t sectors = 0;

    TrackTable() {
        medium.write("README.TXT", "Lies mich.\r\n");
        medium.write("ANI/INTRO.DAT", std::string(30000, 'i'));
        iso = make_iso(medium.path(), work.path() / "game.iso", Names::RockRidge);
        sectors = uint32_t(fs::file_size(iso) / 2048);
    }
    // What the player's requests fill in from the disc in drive E:.
    void read_table(const pc::CdDisc& disc) {
        // Drive numbers count from A as 0, so 4 is E:.
        cfg.cd_drives.push_back({4, disc});
        boot();
        cdaudio::reset_state();
        ASSERT_EQ(cdaudio::cd_init(), 1);
        cdaudio::open_drv(0);
        cdaudio::flush_in(0);
        cdaudio::disk_info(0);
    }
};

TEST_F(TrackTable, AnIsoImageIsOneDataTrack) {
    pc::CdDisc disc = host::load_disc(iso, "game.iso");
    ASSERT_TRUE(disc.files);
    read_table(disc);
    EXPECT_EQ(cdaudio::low_track, 1);
    EXPECT_EQ(cdaudio::high_track, 1);
    EXPECT_EQ(cdaudio::cd_t[1].datentype, 0);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[1].a_HSG), 150u);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[1].e_HSG), sectors - 175);
}

TEST_F(TrackTable, ACueSheetGivesTheDataTrackAndItsAudioTracks) {
    fs::path cue = make_bin_cue(iso, work.path() / "game.bin", Raw::Mode1, 750);
    pc::CdDisc disc = host::load_disc(cue, "game.cue");
    ASSERT_TRUE(disc.files);
    EXPECT_TRUE(disc.files->find(disc.files->root(), "README.TXT"));
    read_table(disc);
    EXPECT_EQ(cdaudio::low_track, 1);
    EXPECT_EQ(cdaudio::high_track, 2);
    EXPECT_EQ(cdaudio::cd_t[1].datentype, 0);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[1].a_HSG), 150u);
    EXPECT_EQ(cdaudio::cd_t[2].datentype, 1);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[2].a_HSG), 150 + sectors);
    // The end is compared with the track's own length less 175, not with a place on the disc: 750
    // audio frames give 575.
    EXPECT_EQ(uint32_t(cdaudio::cd_t[2].e_HSG), 750u - 175);
}

// A sheet's tracks keep the numbers it gives them: a disc of audio tracks 4
// and 5 (as some test discs are) is not one of tracks 1 and 2.
TEST_F(TrackTable, ACueSheetKeepsItsTrackNumbers) {
    std::string audio(2352 * 900, '\x11');
    work.write("music.bin", audio);
    fs::path cue = work.write("cdda_4_5.cue",
                              "FILE \"music.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 05 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n");
    pc::CdDisc disc = host::load_disc(cue, "cdda_4_5.cue");
    EXPECT_FALSE(disc.files);
    read_table(disc);
    EXPECT_EQ(cdaudio::low_track, 4);
    EXPECT_EQ(cdaudio::high_track, 5);
    EXPECT_EQ(cdaudio::cd_t[4].trackno, 4);
    EXPECT_EQ(cdaudio::cd_t[4].datentype, 1);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[4].a_HSG), 150u);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[4].e_HSG), 6u * 75 - 175);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[5].a_HSG), 150u + 6 * 75);
    EXPECT_EQ(uint32_t(cdaudio::cd_t[5].e_HSG), 900u - 6 * 75 - 175);
    EXPECT_EQ(cdaudio::cd_t[1].trackno, 0) << "no track 1";

    // Numbers that skip or fall back are no disc's.
    for (const char* sheet : {"FILE \"music.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 06 AUDIO\n    INDEX 01 00:06:00\n",
                              "FILE \"music.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 01 AUDIO\n    INDEX 01 00:06:00\n"}) {
        fs::path odd = work.write("odd.cue", sheet);
        EXPECT_THROW(host::load_disc(odd, "odd.cue"), host::Error) << sheet;
    }
}

// Sheets and images whose files cannot be shown are refused with the reason.
TEST_F(TrackTable, UnreadableDataTracksAreRefused) {
    struct Case {
        const char* sheet;
        const char* message;
    } cases[] = {
        {"FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2332\n    INDEX 01 00:00:00\n",
         "a mode whose files cannot be read"},
        {"FILE \"game.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 MODE1/2352\n    INDEX 01 00:10:00\n",
         "from a data track 1 only"},
        {"FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", "raw 2352-byte CD sectors"},
    };
    make_bin_cue(iso, work.path() / "game.bin", Raw::Mode1, 750);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        fs::path cue = work.write("odd.cue", c.sheet);
        try {
            host::load_disc(cue, "odd.cue");
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
