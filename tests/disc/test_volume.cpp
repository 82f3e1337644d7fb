// The file system of a disc image against the folder it was made from: the
// same names, sizes, times and bytes, whichever names the image carries and
// however its sectors are framed; damaged images refused with their fault.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <map>

#include "disc_images.h"
#include "pc/disc/volume.h"

namespace fs = std::filesystem;
using namespace disctest;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

// One entry of the host folder as the image should show it. For a folder, size is 0 and bytes is
// empty, and expect_same compares neither; mtime is in UTC seconds.
struct Expected {
    bool dir;
    uint64_t size;
    int64_t mtime;
    std::string bytes;
};

int64_t mtime_of(const fs::path& p) {
    // lstat takes the time of a symbolic link itself, while the kind, size and bytes in
    // folder_view come from what the link points to.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return int64_t(st.st_mtime);
}

// The host's offset from UTC at a time: the tools record local time.
int64_t gmt_offset(int64_t t) {
    // The offset is looked up for the given time and not for now, so a file dated in summer gets
    // the summer offset even when the test runs in winter.
    time_t tt = time_t(t);
    struct tm lt {};
    localtime_r(&tt, &lt);
    return lt.tm_gmtoff;
}

// Lists one level; expect_same calls it again for the folders below. The map sorts by host name,
// so the order in which the directory is read does not matter.
std::map<std::string, Expected> folder_view(const fs::path& folder) {
    std::map<std::string, Expected> out;
    for (auto& e : fs::directory_iterator(folder)) {
        bool dir = e.is_directory();
        out[e.path().filename().string()] = {dir, dir ? 0 : e.file_size(), mtime_of(e.path()),
                                             dir ? "" : read_file(e.path())};
    }
    return out;
}

// Reads a node to its end in pieces of 1000 bytes. With sectors of 2048 bytes the third piece
// covers bytes 2000 to 2999 and so crosses a sector boundary. A failed read also ends the loop,
// after it has been recorded as a test failure.
std::string read_all(const pc::disc::Volume& v, const pc::disc::Node& n) {
    std::string out;
    char buf[1000];  // odd against the sectors
    for (uint64_t at = 0;;) {
        int64_t got = v.read(n, at, buf, sizeof buf);
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        out.append(buf, size_t(got));
        at += uint64_t(got);
    }
    return out;
}

// Every folder of the image holds what the host folder holds, under the
// names the tool recorded in the primary volume.
void expect_same(const pc::disc::Volume& v, const pc::disc::Node& node, const fs::path& folder, Names names,
                 int* folders) {
    ++*folders;
    // Both maps are keyed by the name in the primary volume. host_name leads back to the name on
    // the host, which the recursion needs to find the subfolder there.
    std::map<std::string, Expected> want;
    std::map<std::string, std::string> host_name;
    for (auto& [k, e] : folder_view(folder)) {
        want[primary_name(k, names)] = e;
        host_name[primary_name(k, names)] = k;
    }
    std::map<std::string, const pc::disc::Node*> got;
    for (const auto& n : v.entries(node)) got[n.name] = &n;
    std::vector<std::string> want_names, got_names;
    for (auto& [k, e] : want) want_names.push_back(k);
    for (auto& [k, n] : got) got_names.push_back(k);
    // The names must agree before the nodes are compared: got[name] below would otherwise add a
    // null pointer for a missing name, and it is dereferenced. The assertion leaves just this
    // call, so the folders above go on being checked.
    ASSERT_EQ(got_names, want_names) << folder;
    for (auto& [name, e] : want) {
        const pc::disc::Node& n = *got[name];
        // Compares addresses: find must return the same node that entries lists, not an equal
        // copy.
        EXPECT_EQ(v.find(node, name), &n);
        EXPECT_EQ(n.dir, e.dir) << name;
        // The image keeps local time without a correction to UTC. In a zone one hour ahead, a host
        // time of 1000 is expected as 1000 + 3600 = 4600.
        EXPECT_EQ(n.mtime, e.mtime + gmt_offset(e.mtime)) << name << ": the time as the tool recorded it";
        if (n.dir) {
            expect_same(v, n, folder / host_name[name], names, folders);
        } else {
            EXPECT_EQ(n.size, e.size) << name;
            EXPECT_EQ(read_all(v, n), e.bytes) << name;
        }
    }
}

// The order matters: kind_name uses the value as an index into kForms.
enum class Form { Iso, Mode1, Mode2 };

struct Kind {
    Names names;
    Form form;
};

// Builds the test's name from the names and the form. Googletest takes letters, digits and
// underscores here, and the results must differ within the suite.
std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
    static const char* const kForms[] = {"Iso", "Mode1Bin", "Mode2Bin"};
    return std::string(names_label(info.param.names)) + kForms[int(info.param.form)];
}

// Sets the file alone. The other fields keep their defaults, which suit plain 2048-byte sectors; a
// raw image needs them overwritten.
pc::disc::TrackLayout iso_layout(const fs::path& iso) {
    pc::disc::TrackLayout layout;
    layout.file = iso;
    return layout;
}

class VolumeKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(VolumeKinds, ShowTheFolderTheImageWasMadeOf) {
    TempDir medium, work;
    fill_medium(medium, GetParam().names);
    fs::path iso = make_iso(medium.path(), work.path() / "disc.iso", GetParam().names);
    pc::disc::TrackLayout layout = iso_layout(iso);
    // The raw image is built from the same ISO image, so the comparison with the medium below
    // holds for each form unchanged.
    if (GetParam().form != Form::Iso) {
        Raw raw = GetParam().form == Form::Mode1 ? Raw::Mode1 : Raw::Mode2;
        make_bin_cue(iso, work.path() / "disc.bin", raw, 300);
        layout.file = work.path() / "disc.bin";
        layout.frame_bytes = 2352;
        // The user data of a raw frame follows 12 sync and 4 header bytes in mode 1, which makes
        // 16; mode 2 has 8 bytes of subheader more, which makes 24.
        layout.data_offset = raw == Raw::Mode1 ? 16 : 24;
        // Counted from the ISO image and not from the larger .bin, so the layout ends with the
        // data track's sectors.
        layout.frames = uint32_t(fs::file_size(iso) / 2048);
    }
    auto v = pc::disc::Volume::open(layout, "disc");
    // Counted up by expect_same for each folder it enters. The total shows that the walk reached
    // the deep folders and did not stop early.
    int folders = 0;
    expect_same(*v, v->root(), medium.path(), GetParam().names, &folders);
    EXPECT_EQ(folders, GetParam().names == Names::RockRidge ? 13 : 9);  // the root, DATA, ANI and the deep ones

    // Reads at any offset: across a sector boundary, the last byte, past the end.
    const pc::disc::Node* big = v->find(*v->find(v->root(), "DATA"), "BIG.DAT");
    ASSERT_TRUE(big);
    // The same arguments give the same bytes again, so this is the content BIG.DAT must have. Its
    // length of 300001 puts the last byte at offset 300000.
    std::string want = pattern(300001, 1);
    char buf[5];
    // Bytes 2046 to 2050: two from the end of the first sector and three from the start of the
    // second.
    ASSERT_EQ(v->read(*big, 2046, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), want.substr(2046, 5));
    ASSERT_EQ(v->read(*big, 300000, buf, 5), 1);
    EXPECT_EQ(buf[0], want.back());
    // An offset equal to the size is the end of the file and gives 0, where a failed read gives
    // -1.
    EXPECT_EQ(v->read(*big, 300001, buf, 5), 0);
}

// The three kinds of names run as plain ISO images. The raw framings run with one kind of names
// each, as the framing lies below the file system.
INSTANTIATE_TEST_SUITE_P(Images, VolumeKinds,
                         ::testing::Values(Kind{Names::Level1, Form::Iso}, Kind{Names::Joliet, Form::Iso},
                                           Kind{Names::RockRidge, Form::Iso}, Kind{Names::Level1, Form::Mode1},
                                           Kind{Names::Joliet, Form::Mode2}),
                         kind_name);

// A file whose data lies in two extents, as ISO 9660 allows and as the tools
// write files of 4 GiB and more: the image's two files PART1 and PART2 turn
// into one by their records.
TEST(Volume, FileOfTwoExtentsReadsAsOne) {
    TempDir medium, work;
    // 4096 bytes fill exactly two sectors, so the second extent's data can follow the first's
    // without a gap in the file.
    medium.write("PART1.BIN", pattern(4096, 5));
    medium.write("PART2.BIN", pattern(1000, 6));
    fs::path iso = make_iso(medium.path(), work.path() / "disc.iso", Names::Level1);
    auto image = read_bytes(iso);
    // Both records are located before either is changed, because the second is found by the name
    // that is about to be overwritten.
    size_t first = record_of(image, root_sector(image), "PART1.BIN;1");
    size_t second = record_of(image, root_sector(image), "PART2.BIN;1");
    // Byte 25 of a directory record holds the file flags; bit 7 says that this record is not the
    // file's last.
    image[first + 25] |= 0x80;  // more extents follow
    // The name starts at byte 33, so this is the fifth character of PART2.BIN. Both records now
    // carry the name PART1.BIN;1, as the records of one file must.
    image[second + 33 + 4] = '1';
    write_bytes(iso, image);

    auto v = pc::disc::Volume::open(iso_layout(iso), "disc.iso");
    ASSERT_EQ(v->entries(v->root()).size(), 1u);
    const pc::disc::Node& file = v->entries(v->root())[0];
    EXPECT_EQ(file.name, "PART1.BIN");
    EXPECT_EQ(file.size, 5096u);
    EXPECT_EQ(read_all(*v, file), pattern(4096, 5) + pattern(1000, 6));
    char buf[8];
    // Four bytes from the end of the first extent and four from the start of the second, in a
    // single read.
    ASSERT_EQ(v->read(file, 4092, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), (pattern(4096, 5) + pattern(1000, 6)).substr(4092, 8));
}

// A sector that cannot be read once the disc is open is a read error, not a
// short file.
TEST(Volume, SectorLostAfterOpeningIsAReadError) {
    TempDir medium, work;
    medium.write("A.DAT", pattern(100000, 7));
    fs::path iso = make_iso(medium.path(), work.path() / "disc.iso", Names::Level1);
    auto v = pc::disc::Volume::open(iso_layout(iso), "disc.iso");
    const pc::disc::Node* a = v->find(v->root(), "A.DAT");
    ASSERT_TRUE(a);
    // The disc was opened while the image was whole. Cutting 30 sectors, 61440 bytes, takes away
    // the end of A.DAT and leaves its beginning readable.
    fs::resize_file(iso, fs::file_size(iso) - 30 * 2048);
    char buf[4096];
    EXPECT_EQ(v->read(*a, 0, buf, sizeof buf), 4096);
    // The file's recorded size still promises 1000 bytes from here. Returning 0 would look like
    // the end of the file, so the loss has to show as -1.
    EXPECT_EQ(v->read(*a, 99000, buf, sizeof buf), -1);
}

// One way to spoil an image. change edits the bytes of a good image or resizes it, message is a
// part of the expected error text, and what becomes the test's name.
struct Damage {
    const char* what;
    Names names;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* message;
};

class DamagedImages : public ::testing::TestWithParam<Damage> {};

// Each case builds a good image first, so the one change made to it is the reason for the refusal.
TEST_P(DamagedImages, AreRefusedWithTheirFault) {
    TempDir medium, work;
    medium.write("FILE.TXT", "text\n");
    medium.write("SUB/INNER.TXT", "inner\n");
    medium.write("TWO/OTHER.TXT", "other\n");
    fs::path iso = make_iso(medium.path(), work.path() / "game.iso", GetParam().names);
    auto image = read_bytes(iso);
    GetParam().change(image);
    write_bytes(iso, image);
    try {
        pc::disc::Volume::open(iso_layout(iso), "game.iso");
        ADD_FAILURE() << "opened";
    } catch (const pc::disc::BadImage& e) {
        std::string m = e.what();
        // The label handed to open must come first in the message, so that the user sees which
        // image is meant. rfind from position 0 matches at the start of the text alone.
        EXPECT_EQ(m.rfind("game.iso: ", 0), 0u) << m;
        EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
    }
}

// The first sector of a folder in the root: bytes 2 to 5 of its directory record, low byte first.
uint32_t sub_sector(const std::vector<uint8_t>& image, const char* name) {
    return le32(image, record_of(image, root_sector(image), name) + 2);
}

// Offsets in a directory record: 2 is the first sector, 10 the length in bytes, 32 the length of
// the name and 33 the name. In the volume descriptor at sector 16, offset 80 is the number of
// sectors in the volume. The values 0xFFFFF000 and 4294963200 in the gigabyte case are the same
// number.
const Damage kDamage[] = {
    {"NotAnImage", Names::Level1, [](auto& b) { b.assign(40000, 'x'); }, "not a CD image"},
    {"Empty", Names::Level1, [](auto& b) { b.clear(); }, "holds no sectors"},
    {"Truncated", Names::Level1, [](auto& b) { b.resize(b.size() - 2 * 2048); }, "truncated"},
    {"ZeroSectors", Names::Level1, [](auto& b) { put733(b, 16 * 2048 + 80, 0); }, "zero sectors"},
    {"RecordPastTheEnd", Names::Level1,
     [](auto& b) { put733(b, record_of(b, root_sector(b), "FILE.TXT;1") + 2, 0x00FFFFF0); }, "points past the end"},
    {"LoopInTheTree", Names::Level1,
     [](auto& b) { put733(b, record_of(b, root_sector(b), "SUB") + 2, root_sector(b)); },
     "a loop in the directory tree: /SUB leads back to /"},
    {"FoldersSharingSectors", Names::Level1,
     [](auto& b) { put733(b, record_of(b, root_sector(b), "TWO") + 2, sub_sector(b, "SUB")); },
     "shares its sectors with another folder"},
    {"FolderClaimingGigabytes", Names::Level1,
     [](auto& b) { put733(b, record_of(b, root_sector(b), "SUB") + 10, 0xFFFFF000); }, "claims 4294963200 bytes"},
    {"PathTableDisagrees", Names::Level1,
     [](auto& b) {
         // Offset 140 of the descriptor holds the sector of the path table whose numbers are
         // stored low byte first.
         size_t table = size_t(le32(b, 16 * 2048 + 140)) * 2048;
         // The root's entry takes 10 bytes: 8 fixed, a name of one byte and a padding byte. The
         // next entry has its sector number at offset 2. Flipping the lowest bit moves it by one
         // sector whatever it was.
         b[table + 10 + 2] ^= 0x01;  // the second folder's first sector
     },
     "the path table disagrees with the directory tree"},
    {"NameLongerThanItsRecord", Names::Level1,
     [](auto& b) { b[record_of(b, root_sector(b), "FILE.TXT;1") + 32] = 200; }, "damaged directory record in /"},
    {"RockRidgeEntryCutShort", Names::RockRidge,
     [](auto& b) {
         size_t at = record_of(b, root_sector(b), "FILE.TXT;1");
         // The search covers the record from its name on. b[at] is the record's length, and the
         // bound on i + 3 keeps the four bytes looked at inside it.
         for (size_t i = at + 33; i + 3 < at + b[at]; ++i) {
             if (b[i] == 'N' && b[i + 1] == 'M' && b[i + 3] == 1) {
                 // Byte 2 of the entry is its length. The signature, length and version alone take
                 // 4 bytes, so 3 cannot be true.
                 b[i + 2] = 3;
                 return;
             }
         }
         // Without this the image would stay undamaged and the test would fail with no hint of the
         // cause.
         ADD_FAILURE() << "no NM entry";
     },
     "Rock Ridge entry is too short"},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedImages, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.what); });

// One Joliet name that is no UTF-16 (a lone surrogate, a pair, an odd
// length) costs nothing: the drive reads the primary volume's names.
TEST(Volume, ABadJolietNameLeavesTheDiscReadable) {
    // The changes hit the name at byte 33 of the record, stored high byte first. D800 followed by
    // an ordinary letter is half a pair; D83D DE00 is a whole pair, which the UCS-2 names of
    // Joliet do not allow; one byte less leaves a name that does not divide into 16-bit units.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, size_t record)> change;
    } cases[] = {
        {"LoneSurrogate", [](auto& b, size_t r) { b[r + 33] = 0xD8, b[r + 34] = 0x00; }},
        {"SurrogatePair",
         [](auto& b, size_t r) { b[r + 33] = 0xD8, b[r + 34] = 0x3D, b[r + 35] = 0xDE, b[r + 36] = 0x00; }},
        {"OddLength", [](auto& b, size_t r) { b[r + 32] -= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir medium, work;
        medium.write("fine.txt", "fine\n");
        medium.write("other.txt", "other\n");
        fs::path iso = make_iso(medium.path(), work.path() / "disc.iso", Names::Joliet);
        auto image = read_bytes(iso);
        // Type 2 marks a supplementary descriptor. The test relies on it being in sector 17, right
        // after the primary one.
        ASSERT_EQ(image[17 * 2048], 2) << "the Joliet volume descriptor";
        // The root's directory record is embedded in the descriptor at offset 156, with its first
        // sector at offset 2.
        uint32_t joliet_root = le32(image, 17 * 2048 + 156 + 2);
        std::string name;
        // Puts a zero byte before each character, so "fi" becomes 00 66 00 69, the form in which
        // the Joliet tree stores it.
        for (char ch : std::string("fine.txt")) name += std::string(1, '\0') + ch;
        c.change(image, record_of(image, joliet_root, name));
        write_bytes(iso, image);
        auto v = pc::disc::Volume::open(iso_layout(iso), "disc.iso");
        ASSERT_EQ(v->entries(v->root()).size(), 2u);
        // The capitals show which tree was read: the primary volume has FINE.TXT, the Joliet tree
        // has fine.txt.
        const pc::disc::Node* fine = v->find(v->root(), "FINE.TXT");
        ASSERT_TRUE(fine);
        EXPECT_EQ(read_all(*v, *fine), "fine\n");
    }
}

// What opening a disc holds is bounded: a disc of more files and folders
// than any CD holds is refused with the limit, however small its records.
TEST(Volume, ADiscOfMoreEntriesThanTheLimitIsRefused) {
    TempDir medium, work;
    for (const char* f : {"A", "B", "C"}) medium.write(std::string(f) + "/X.TXT", "x\n");
    fs::path iso = make_iso(medium.path(), work.path() / "many.iso", Names::Level1);
    auto image = read_bytes(iso);
    // 16 MiB are 8192 sectors. With 51 records in a sector, and 49 in the first, a folder holds
    // 417790 files. Two folders give 835580, so it takes the third to pass the limit.
    const uint32_t folder_bytes = 16u << 20;  // the most a folder may claim
    uint32_t next = 0;
    for (const char* f : {"A", "B", "C"}) {
        // The new folder is appended behind the present end of the image, and its record in the
        // root is pointed there. rec is an index, so it stays valid when the vector grows.
        uint32_t start = uint32_t(image.size() / 2048);
        size_t rec = record_of(image, root_sector(image), f);
        put733(image, rec + 2, start);
        put733(image, rec + 10, folder_bytes);
        image.resize(image.size() + folder_bytes, 0);
        for (uint32_t s = 0; s < folder_bytes / 2048; ++s) {
            size_t at = (size_t(start) + s) * 2048, end = at + 2048;
            auto put = [&](const std::string& id, uint8_t flags) {
                // A record is 33 bytes and the name, padded to an even length. A name of 7
                // characters gives 40 and needs no padding; a name of one byte gives 34.
                uint8_t len = uint8_t(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0));
                image[at] = len;
                image[at + 25] = flags;
                image[at + 32] = uint8_t(id.size());
                std::copy(id.begin(), id.end(), image.begin() + std::ptrdiff_t(at) + 33);
                at += len;
            };
            // A folder begins with the records for itself, named by byte 0, and for its parent,
            // named by byte 1. Flag 2 marks both as folders.
            if (s == 0) {
                put(std::string(1, '\0'), 2);
                put(std::string(1, '\1'), 2);
            }
            // A record must not cross into the next sector. 51 records take 2040 bytes, and the 8
            // left over stay zero, which ends the sector's list.
            while (at + 40 <= end) {
                char id[8];
                // The letter, six digits and the terminating zero fill id exactly. The number
                // starts again at 0 after 999999, which happens in the third folder, yet no name
                // comes twice within one folder.
                std::snprintf(id, sizeof id, "N%06u", next++ % 1000000);
                put(id, 0);
            }
        }
    }
    // The volume's recorded size must take in the appended folders, or the image could be refused
    // for another fault than the number of entries.
    put733(image, 16 * 2048 + 80, uint32_t(image.size() / 2048));
    write_bytes(iso, image);
    // Makes sure that the image really exceeds the limit, should the limit or the record layout
    // change.
    ASSERT_GT(next, pc::disc::kMaxEntries);
    try {
        pc::disc::Volume::open(iso_layout(iso), "many.iso");
        ADD_FAILURE() << "opened";
    } catch (const pc::disc::BadImage& e) {
        EXPECT_EQ(std::string(e.what()),
                  "many.iso: it holds more than 1000000 files and folders, the most a disc may hold");
    }
}

// A link whose target is too long for its record continues in another
// sector (a CE entry): it reads as what it names all the same.
TEST(Volume, ALinkContinuedElsewhereReadsAsWhatItNames) {
    for (const char* tool : {"xorriso -as mkisofs -R", "genisoimage -R"}) {
        SCOPED_TRACE(tool);
        TempDir medium, work;
        // The link's target comes to 310 characters, while the length of a directory record is a
        // single byte and ends at 255. The "." and ".." in the target must be resolved as well.
        std::string a(90, 'a'), b(90, 'b');
        medium.write(a + "/" + b + "/target file with a long name.txt", "far away\n");
        fs::create_symlink(a + "/./" + b + "/../" + b + "/target file with a long name.txt",
                           medium.path() / "LINK.TXT");
        auto v =
            pc::disc::Volume::open(iso_layout(make_iso_by(tool, medium.path(), work.path() / "disc.iso")), "disc.iso");
        const pc::disc::Node* link = v->find(v->root(), "LINK.TXT");
        ASSERT_TRUE(link);
        EXPECT_FALSE(link->unseen);
        EXPECT_EQ(read_all(*v, *link), "far away\n");
    }
}

// Raw frames given where an image belongs: the user is told to give the sheet.
TEST(Volume, RawFramesWithoutTheirSheetAskForIt) {
    TempDir medium, work;
    medium.write("FILE.TXT", "text\n");
    fs::path iso = make_iso(medium.path(), work.path() / "game.iso", Names::Level1);
    make_bin_cue(iso, work.path() / "game.bin", Raw::Mode1, 0);
    EXPECT_THROW(
        {
            try {
                pc::disc::Volume::open(iso_layout(work.path() / "game.bin"), "game.bin");
            } catch (const pc::disc::BadImage& e) {
                // The text is checked here, and the exception is thrown on so that EXPECT_THROW
                // can check its type.
                EXPECT_NE(std::string(e.what()).find("name it by a cue sheet that says so"), std::string::npos)
                    << e.what();
                throw;
            }
        },
        pc::disc::BadImage);
}

}  // namespace
