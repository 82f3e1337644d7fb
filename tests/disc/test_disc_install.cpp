// The installer run from a disc in the CD drive whose image another program
// changes under it: cut short, as a scratched disc fails, or written over in
// place. A read the change spoils is a read error, and the run ends as
// interrupted with no ini file: never "Installation erfolgreich." over a
// list it could not read, nor over a copy that mixes the old disc and the
// new one.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "disc_images.h"
#include "host/disc/disc.h"
#include "installer/install.h"
#include "installer/installer_texts.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/run_main.h"
#include "support/fake_clock.h"

namespace fs = std::filesystem;
using namespace disctest;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

constexpr uint8_t kEnter = 0x0D, kEnterScan = 0x1C;

class DiscInstall : public ::testing::Test {
protected:
    TempDir medium, work, cdir;
    testsupport::RecordingFrontend fe;
    std::unique_ptr<pc::Machine> machine;
    pc::MachineConfig cfg;

    DiscInstall() {
        medium.write("res/tessmar.tsm", installtest::pcx(64, 48, 3));
        medium.write("res/ver_res.tsm", installtest::pcx(640, 320, 7));
        cfg.drives['C'] = cdir.path();
        cfg.drives['C'].free_mb = 100;
        cfg.start_drive = 'E';
        cfg.time_limit_s = 300;
    }
    // The image of the medium, its time set well in the past: a later
    // write gives it a time of its own.
    fs::path image() {
        fs::path iso = make_iso(medium.path(), work.path() / "game.iso", Names::Level1);
        stamp(iso, "2001-02-03 04:05:06");
        return iso;
    }
    // First sector of a file in the image's root, by its recorded name.
    static uint32_t extent_of(const fs::path& iso, const std::string& recorded) {
        std::vector<uint8_t> bytes = read_bytes(iso);
        return le32(bytes, record_of(bytes, root_sector(bytes), recorded) + 2);
    }
    void enter_at(uint64_t ns) { fe.keys.push_back({ns, kEnterScan, kEnter}); }
    int run(const fs::path& disc) {
        cfg.cd_drives.push_back({4, host::load_disc(disc, disc.filename().string())});
        machine = std::make_unique<pc::Machine>(cfg, &fe);
        inst::program_start();
        return pc::run_main(inst::install_main, {"E:\\INSTALL.EXE"}, pc::OnReturn::Keep);
    }
    fs::path dest(const std::string& name) const { return cdir.path() / "QUARVEL" / name; }
    bool ended_aborted() const {
        const std::string& t = installtest::kAbortText;
        return fe.out.size() >= t.size() && fe.out.compare(fe.out.size() - t.size(), t.size(), t) == 0;
    }
};

// The image cut short while the first dialog waits, in a real-time run:
// the install list, which lies past the cut, cannot be read. Its read error
// is shown, as a file's in the copy is ("Kann Datei nicht lesen"), then
// "Installation unterbrochen.".
TEST_F(DiscInstall, AnInstallListCutOffWhileTheFirstDialogWaitsIsAReadError) {
    medium.write("AAA.DAT", pattern(3 << 20, 1));  // lies before the list on the disc
    medium.write("tarvent.ins", "aaa.dat\r\nread.me\r\n");
    medium.write("read.me", "Lies mich.\r\n");
    fs::path iso = image();
    uint32_t cut_sector = extent_of(iso, "AAA.DAT;1") + 8;
    ASSERT_GT(extent_of(iso, "TARVENT.INS;1"), cut_sector) << "the list lies past the cut";

    testsupport::FakeHostClock clock(23);
    cfg.clock = pc::ClockMode::RealTime;
    cfg.host_clock = &clock;
    for (uint64_t s = 1; s <= 5; ++s) enter_at(s * 1'000'000'000);  // notice, path, create?, error, result
    bool cut = false;
    fe.on_poll = [&](pc::Machine& m) {
        if (cut || fe.next_key != 0 || m.now_ns() < 500'000'000) return;
        ASSERT_EQ(m.screen().mode, 0x101) << "the first dialog is up";
        fs::resize_file(iso, uint64_t(cut_sector) * 2048);
        cut = true;
    };
    EXPECT_EQ(run(iso), 0);
    EXPECT_TRUE(cut);
    EXPECT_EQ(fe.next_key, 5u) << "the read error's box and the closing box took their keys";
    EXPECT_TRUE(ended_aborted()) << fe.out;
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL.INI"));
    EXPECT_FALSE(fs::exists(dest("AAA.DAT")));
    EXPECT_FALSE(fs::exists(dest("READ.ME")));
    EXPECT_EQ(machine->dos().open_files(), 0u);
}

// The image, or a cue sheet's track file, changed in the middle of a file's
// copy, at a point the run itself sets: the copy fails with the read
// error's box, the file is not put in place, and nothing later is copied.
TEST_F(DiscInstall, AnImageChangedDuringTheCopyFailsTheCopy) {
    medium.write("first.dat", "first");
    const std::string big = pattern(3 << 20, 2);
    medium.write("big.dat", big);
    medium.write("after.dat", "after");
    medium.write("tarvent.ins", "first.dat\r\nbig.dat\r\nafter.dat\r\n");
    const fs::path iso = image();
    const uint32_t big_at = extent_of(iso, "BIG.DAT;1");
    // Zeros over the second megabyte of BIG.DAT, as dd writes them: the
    // file keeps its size.
    auto zero = [](const fs::path& p, uint64_t at, uint64_t n) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        std::string zeros(n, '\0');
        f.write(zeros.data(), std::streamsize(n));
    };
    struct Case {
        const char* what;
        bool cue;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"image written over", false, [&](const fs::path& p) { zero(p, (big_at + 512) * 2048ull, 1 << 20); }},
        {"cue sheet's track file written over", true,
         [&](const fs::path& p) { zero(p, (big_at + 512) * 2352ull, 512 * 2352); }},
        {"image cut short", false, [&](const fs::path& p) { fs::resize_file(p, (big_at + 512) * 2048ull); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir c_drive;
        cfg.drives['C'] = c_drive.path();
        cfg.cd_drives.clear();
        cfg.call_cost = 200;  // the copy spans many polls
        fe = testsupport::RecordingFrontend{};
        fs::path disc = work.path() / "disc.iso";
        fs::path changed = disc;
        fs::copy_file(iso, disc, fs::copy_options::overwrite_existing);
        if (c.cue) {
            disc = make_bin_cue(iso, work.path() / "disc.bin", Raw::Mode1, 0);
            changed = work.path() / "disc.bin";
        }
        stamp(changed, "2001-02-03 04:05:06");
        for (uint64_t s = 1; s <= 3; ++s) enter_at(s * 1'000'000'000);  // notice, path, create?
        bool done = false;
        fe.on_poll = [&](pc::Machine& m) {
            fs::path temp = c_drive.path() / "QUARVEL" / "QINSTALL.$$$";
            if (done || !fs::exists(temp) || read_file(c_drive.path() / "QUARVEL" / "FIRST.DAT") != "first") return;
            done = true;
            c.change(changed);
            for (uint64_t k = 1; k <= 2; ++k) enter_at(m.now_ns() + k * 3'000'000'000u);  // error, result
        };
        EXPECT_EQ(run(disc), 0);
        EXPECT_TRUE(done) << "the image changed in the middle of the copy";
        EXPECT_EQ(fe.next_key, 5u) << "the read error's box and the closing box took their keys";
        EXPECT_TRUE(ended_aborted()) << fe.out;
        EXPECT_EQ(read_file(c_drive.path() / "QUARVEL" / "FIRST.DAT"), "first");
        EXPECT_FALSE(fs::exists(c_drive.path() / "QUARVEL" / "BIG.DAT"));
        EXPECT_FALSE(fs::exists(c_drive.path() / "QUARVEL" / "AFTER.DAT"));
        EXPECT_FALSE(fs::exists(c_drive.path() / "QUARVEL" / "QINSTALL.$$$"));
        EXPECT_FALSE(fs::exists(c_drive.path() / "QUARVEL.INI"));
        EXPECT_EQ(machine->dos().open_files(), 0u);
        machine.reset();
    }
}

// Unchanged, the same disc installs whole: the looks at the image find
// nothing to object to.
TEST_F(DiscInstall, AnUnchangedImageInstallsWhole) {
    medium.write("first.dat", "first");
    const std::string big = pattern(3 << 20, 3);
    medium.write("big.dat", big);
    medium.write("tarvent.ins", "first.dat\r\nbig.dat\r\n");
    fs::path iso = image();
    for (uint64_t s = 1; s <= 4; ++s) enter_at(s * 1'000'000'000);  // notice, path, create?, result
    EXPECT_EQ(run(iso), 0);
    EXPECT_EQ(fe.next_key, 4u);
    EXPECT_EQ(read_file(dest("FIRST.DAT")), "first");
    EXPECT_TRUE(read_file(dest("BIG.DAT")) == big);
    EXPECT_EQ(read_file(cdir.path() / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
}

}  // namespace
