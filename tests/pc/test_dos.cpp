/*
 * Checks the DOS file layer of the emulated machine: how names and paths reach host files, binary
 * and text reading and writing, console output, a full disk, search patterns and files that change
 * while open. Most tests write host files into dir, boot the machine, work through the dos_ calls
 * and then compare returned counts, positions and errors, or the bytes left on the host. What the
 * program sees and what the host holds may differ on purpose, in the case of names, in line ends
 * and in how far a file has been read ahead. Settings in cfg are made before boot().
 */
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>

#include "pc/dos.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;
using testsupport::TempDir;

class DosFilesTest : public MachineTest {};

TEST_F(DosFilesTest, NamesAreFoundWithoutRegardToCaseOnTheirDrive) {
    dir.write("Res/Titel.Dat", "song");
    boot();
    for (const char* name : {"res\\titel.dat", "RES\\TITEL.DAT", "d:\\res\\Titel.dat", "D:/RES/TITEL.DAT"}) {
        DosFile* f = dos_fopen(name, "rb");
        ASSERT_NE(f, nullptr) << name;
        char buf[8] = {};
        // Eight bytes are asked for and four exist, so the count is short; the zeroed buffer then
        // ends the string.
        EXPECT_EQ(dos_fread(buf, 1, 8, f), 4u);
        EXPECT_STREQ(buf, "song");
        dos_fclose(f);
    }
    // The three failures differ in the part of the path that is missing: the file, its folder or
    // the drive. Each must leave its own DOS error behind.
    EXPECT_EQ(dos_fopen("res\\missing.dat", "rb"), nullptr);
    EXPECT_EQ(machine->dos().last_error(), DosError::FileNotFound);
    EXPECT_EQ(dos_fopen("nodir\\titel.dat", "rb"), nullptr);
    EXPECT_EQ(machine->dos().last_error(), DosError::PathNotFound);
    EXPECT_EQ(dos_fopen("q:\\titel.dat", "rb"), nullptr);
    EXPECT_EQ(machine->dos().last_error(), DosError::InvalidDrive);
}

TEST_F(DosFilesTest, PathsNeverLeaveTheDrivesFolder) {
    TempDir outside;
    outside.write("secret.txt", "no");
    // Both links sit inside the drive but lead out of it, one as a folder and one as a file, so
    // checking the path for ".." alone would not stop them.
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "link");
    std::filesystem::create_symlink(outside.path() / "secret.txt", dir.path() / "s.txt");
    dir.write("sub/a.txt", "a");
    boot();
    // The folder's name is cut to eight characters, the most a DOS name can hold.
    const std::string up = "..\\" + outside.path().filename().string().substr(0, 8) + "\\secret.txt";
    for (const std::string& name : {std::string("..\\secret.txt"), up, std::string("sub\\..\\..\\secret.txt"),
                                    std::string("link\\secret.txt"), std::string("s.txt")}) {
        EXPECT_EQ(dos_fopen(name.c_str(), "rb"), nullptr) << name;
    }
    EXPECT_EQ(dos_fopen("link\\new.txt", "wb"), nullptr);
    // Created files get upper case names, so a file made through the link would be NEW.TXT.
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "NEW.TXT"));
    // ".." itself is allowed as long as the path stays within the drive.
    EXPECT_NE(dos_fopen("sub\\..\\sub\\a.txt", "rb"), nullptr);
}

TEST_F(DosFilesTest, LongNamesAreCutByDosAndHostLongNamesShowUnderAliases) {
    // The first eight letters of the long name are exactly the name of the second file. Asking for
    // the long name therefore opens the short one, and the long file is reached by its alias, six
    // letters and ~1.
    dir.write("averylongname.txt", "long");
    dir.write("averylon.txt", "short");
    boot();
    DosFile* f = dos_fopen("averylongname.txt", "rb");  // DOS cuts it to AVERYLON.TXT
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    dos_fread(buf, 1, 8, f);
    EXPECT_STREQ(buf, "short");
    dos_fclose(f);
    f = dos_fopen("AVERYL~1.TXT", "rb");
    ASSERT_NE(f, nullptr);
    // The buffer still holds "short"; reading the four bytes of "long" over it without clearing
    // would leave "longt".
    std::memset(buf, 0, sizeof buf);
    dos_fread(buf, 1, 8, f);
    EXPECT_STREQ(buf, "long");
    dos_fclose(f);
}

TEST_F(DosFilesTest, UntranslatedReadingWithSeekTellAndLength) {
    // Holds a CR LF pair and the 0x1A end mark, which text mode would change or stop at; binary
    // mode must hand over all six bytes.
    dir.write("data.bin", std::string("\x01\x02\r\n\x1A\x05", 6));
    boot();
    DosFile* f = dos_fopen("data.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_filelength(f), 6);
    uint8_t buf[8];
    EXPECT_EQ(dos_fread(buf, 1, 8, f), 6u);
    EXPECT_EQ(buf[2], '\r');
    EXPECT_EQ(buf[4], 0x1A);
    EXPECT_EQ(dos_fseek(f, 2, 0), 0);
    EXPECT_EQ(dos_ftell(f), 2);
    // The result counts items, not bytes: one item of two bytes gives 1 and moves the position
    // from 2 to 4.
    EXPECT_EQ(dos_fread(buf, 2, 1, f), 1u);
    EXPECT_EQ(dos_ftell(f), 4);
    EXPECT_EQ(dos_fclose(f), 0);
    EXPECT_EQ(dos_fclose(f), -1) << "a closed file is no longer a file";
}

TEST_F(DosFilesTest, TextModeDropsTheCarriageReturnBeforeALineFeed) {
    // A CR goes only when an LF follows, so the one within "lone\rcr" stays, and 0x1A ends the
    // text before "after". The literal is split there because the 'a' and 'f' of "after" would
    // otherwise be read as more hex digits.
    dir.write("list.ins",
              "RES\\*.TSM\r\nGRF\\A.B\r\nlone\rcr\n\x1A"
              "after");
    boot();
    DosFile* f = dos_fopen("list.ins", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (dos_fgets(line, sizeof line, f)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"RES\\*.TSM\n", "GRF\\A.B\n", "lone\rcr\n"}));
    dos_fclose(f);
}

TEST_F(DosFilesTest, CreatedFilesGetUpperCaseDosNamesAndTextWritesGetCrLf) {
    boot();
    DosFile* f = dos_fopen("neu.ini", "w");
    ASSERT_NE(f, nullptr);
    // The count is in the program's bytes: three are taken although four reach the host file.
    EXPECT_EQ(dos_fwrite("a\nb", 1, 3, f), 3u);
    dos_fclose(f);
    EXPECT_EQ(testsupport::read_file(dir.path() / "NEU.INI"), "a\r\nb");
}

TEST_F(DosFilesTest, ConsoleOutputInCodePage437ArrivesAsUtf8) {
    boot();
    // The literal is broken after \x81 because the 'c' that follows is a hex digit and would join
    // the escape.
    dos_puts(
        "unterdr\x81"
        "cken Schlu\xE1 \x84\x94\x8E");
    EXPECT_EQ(fe.out, "unterdrücken Schluß äöÄ");
}

TEST(DosNames, EightDotThreeRules) {
    // An empty result means the name cannot be a DOS name: a second dot, a space, nothing before
    // the dot or nothing at all. Parts that are merely too long are cut, to eight and to three
    // characters.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"akt1.fli", "AKT1.FLI"},
                 {"README", "README"},
                 {"averylongname.text", "AVERYLON.TEX"},
                 {"a.b.c", ""},
                 {"sp ace", ""},
                 {"", ""},
                 {".hidden", ""},
                 {"x~1.$$$", "X~1.$$$"}};
    for (auto& c : cases) EXPECT_EQ(to_83_name(c.in), c.out) << c.in;
}

namespace {
// Bytes that show when a block comes from the wrong place. The product alone repeats every 256
// bytes; i / 251 shifts it slowly, so byte 0 is 0 but byte 256 is 1, and blocks 4096 or 8192 apart
// differ too.
std::string pattern_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}
}  // namespace

TEST_F(DosFilesTest, LargeAndSmallReadsMixKeepTheirPlace) {
    const std::string data = pattern_bytes(100000);
    dir.write("big.dat", data);
    boot();
    DosFile* f = dos_fopen("big.dat", "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    // Small reads go through the read-ahead, blocks straight into the buffer.
    for (size_t block : {10u, 8192u, 1u, 4095u, 4096u, 3u, 8192u}) {
        std::string buf(block, '\0');
        ASSERT_EQ(dos_fread(buf.data(), 1, block, f), block);
        got += buf;
        // The position must count what the program has received, not what the read-ahead has
        // already taken from the host.
        EXPECT_EQ(dos_ftell(f), long(got.size())) << "after a read of " << block;
    }
    EXPECT_EQ(got, data.substr(0, got.size()));
    // Origin 1 is the current position, so this steps back over the last five bytes and reads them
    // again.
    ASSERT_EQ(dos_fseek(f, -5, 1), 0);
    char five[5];
    ASSERT_EQ(dos_fread(five, 1, 5, f), 5u);
    EXPECT_EQ(std::string(five, 5), data.substr(got.size() - 5, 5));
    // Blocks land right wherever the buffer stands against the file: lined
    // up (straight from the host file) or not (through the read-ahead).
    std::vector<char> wide(8192 + 128);
    for (long at : {0L, 4096L, 12345L}) {
        for (size_t skew = 0; skew < 64; skew += 7) {
            ASSERT_EQ(dos_fseek(f, at, 0), 0);
            ASSERT_EQ(dos_fread(wide.data() + skew, 1, 8192, f), 8192u);
            ASSERT_EQ(std::string(wide.data() + skew, 8192), data.substr(size_t(at), 8192)) << at << " " << skew;
            ASSERT_EQ(dos_ftell(f), at + 8192);
        }
    }
    // The end: a short read, then nothing.
    ASSERT_EQ(dos_fseek(f, -100, 2), 0);
    std::string tail(8192, '\0');
    EXPECT_EQ(dos_fread(tail.data(), 1, 8192, f), 100u);
    EXPECT_EQ(tail.substr(0, 100), data.substr(data.size() - 100));
    EXPECT_TRUE(dos_feof(f));
    EXPECT_EQ(dos_fread(tail.data(), 1, 8192, f), 0u);
    // With items of seven bytes the end gives zero items as well, and reaching it is no error.
    EXPECT_EQ(dos_fread(tail.data(), 7, 3, f), 0u);
    EXPECT_EQ(dos_ferror(f), 0);
    EXPECT_EQ(dos_fclose(f), 0);
}

TEST_F(DosFilesTest, WritesAfterReadsLandWhereTheProgramStands) {
    dir.write("upd.dat", "0123456789abcdef");
    dir.write("log.txt", "old\r\n");
    boot();
    DosFile* f = dos_fopen("upd.dat", "r+b");
    ASSERT_NE(f, nullptr);
    char buf[4];
    ASSERT_EQ(dos_fread(buf, 1, 4, f), 4u);  // the read-ahead took the whole file
    // No seek stands between the read and the write. The host file may already be at its end, 16,
    // but the bytes must land at 4, where the program stands, and the next read must go on at 6
    // with "67".
    EXPECT_EQ(dos_fwrite("XY", 1, 2, f), 2u);
    EXPECT_EQ(dos_ftell(f), 6);
    ASSERT_EQ(dos_fread(buf, 1, 2, f), 2u);
    EXPECT_EQ(std::string(buf, 2), "67");
    EXPECT_EQ(dos_filelength(f), 16);
    EXPECT_EQ(dos_fclose(f), 0);
    EXPECT_EQ(testsupport::read_file(dir.path() / "upd.dat"), "0123XY6789abcdef");
    DosFile* a = dos_fopen("log.txt", "a");
    ASSERT_NE(a, nullptr);
    // The seek to the start must not matter: in append mode the write still goes behind the old
    // line.
    dos_fseek(a, 0, 0);
    EXPECT_EQ(dos_fwrite("new\n", 1, 4, a), 4u);
    dos_fclose(a);
    EXPECT_EQ(testsupport::read_file(dir.path() / "log.txt"), "old\r\nnew\r\n") << "appends go to the end";
}

TEST_F(DosFilesTest, TextModeAcrossBlockBoundaries) {
    // A first line that puts its CR LF across the first read-ahead boundary,
    // then 12000 short lines: more than one translation block.
    std::string text = std::string(4095, 'x') + "\n";
    for (int i = 0; i < 12000; ++i) text += "ab\n";
    boot();
    DosFile* f = dos_fopen("lines.txt", "w");
    ASSERT_NE(f, nullptr);
    // Returns the 40096 bytes of the program's text, not the 52097 that reach the host once every
    // LF has its CR.
    EXPECT_EQ(dos_fwrite(text.data(), 1, text.size(), f), text.size());
    EXPECT_EQ(dos_fclose(f), 0);
    std::string host = testsupport::read_file(dir.path() / "LINES.TXT");
    EXPECT_EQ(host.size(), 4097u + 12000u * 4);
    // Starts at the last 'x', so it shows the pair across the boundary and the whole line after
    // it, with no CR lost or doubled.
    EXPECT_EQ(host.substr(4094, 7), "x\r\nab\r\n");
    f = dos_fopen("lines.txt", "r");
    std::string back, buf(8192, '\0');
    // Each turn yields translated bytes, so a count below the buffer's size does not mean the end;
    // only zero stops the loop.
    for (size_t n; (n = dos_fread(buf.data(), 1, buf.size(), f)) > 0;) back += buf.substr(0, n);
    EXPECT_EQ(back, text);
    dos_fclose(f);
}

TEST_F(DosFilesTest, AConfiguredDiskFillsUpAndTheWriteThatOverflowsIsShort) {
    // The limit belongs to the drive's settings and has to be there before boot().
    cfg.drives['D'].free_mb = 1;
    boot();
    DosFile* f = dos_fopen("fill.dat", "wb");
    ASSERT_NE(f, nullptr);
    // Writes take 8000 bytes of this, since 8192 would divide the megabyte evenly and no write
    // would be cut. As it is, 131 writes make 1048000 bytes and the next one fits only 576.
    const std::string block = pattern_bytes(8192);
    size_t total = 0, n;
    while ((n = dos_fwrite(block.data(), 1, 8000, f)) == 8000) total += n;
    // The loop stops before adding the short write, so its bytes are counted here.
    total += n;
    EXPECT_EQ(total, size_t(1) << 20);
    EXPECT_LT(n, 8000u);
    EXPECT_NE(dos_ferror(f), 0);
    EXPECT_EQ(dos_fwrite(block.data(), 1, 1, f), 0u) << "the disk stays full";
    EXPECT_EQ(dos_fclose(f), -1) << "the close reports the lost bytes";
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "FILL.DAT"), size_t(1) << 20);
}

namespace {
// The names a search gives, or the DOS error when it gives none.
std::string found(const char* pattern, int attrib) {
    std::string out;
    ffblk f{};
    // Names are joined in the order the search gives them, so a comparison with the result checks
    // the order too.
    for (int r = dos_findfirst(pattern, &f, attrib); r == 0; r = dos_findnext(&f))
        out += std::string(out.empty() ? "" : " ") + f.ff_name;
    if (out.empty()) out = "error " + std::to_string(int(Machine::current().dos().last_error()));
    return out;
}
}  // namespace

TEST_F(DosFilesTest, SearchPatternsFollowDosRules) {
    for (const char* name : {"AB.DAX", "KU.DAX", "README", "ABCDEFGH.TXT", "X.T", "A.DAX"})
        dir.write(std::string("GRF/") + name, "x");
    // Makes SUB a folder inside GRF, which shows up when the directory attribute is given, and can
    // be searched itself.
    dir.write("GRF/SUB/IN.DAT", "x");
    boot();
    // The expected names stand in name order with a space between them. Error 2 means that the
    // folder was found but nothing fits the pattern or the pattern is malformed; error 3 means
    // that the folder part itself names nothing.
    struct Case {
        const char* pattern;
        int attrib;
        const char* names;
    } cases[] = {
        {"GRF\\*.*", 0, "A.DAX AB.DAX ABCDEFGH.TXT KU.DAX README X.T"},
        {"GRF\\*.*", kAttrDirectory, "A.DAX AB.DAX ABCDEFGH.TXT KU.DAX README SUB X.T"},
        {"GRF\\", 0, "error 2"},                   // no name: nothing, as on DOS
        {"GRF\\\\*.*", 0, "error 3"},              // two backslashes name no folder
        {"grf\\ku.dax", 0, "KU.DAX"},              // case does not matter
        {"GRF\\*", kAttrDirectory, "README SUB"},  // no extension
        {"GRF\\*.", 0, "README"},
        {"GRF\\??.DAX", 0, "A.DAX AB.DAX KU.DAX"},  // '?' also stands for no character
        {"GRF\\?.DAX", 0, "A.DAX"},
        {"GRF\\A*X.DAX", 0, "A.DAX AB.DAX"},  // what follows '*' counts for nothing
        {"GRF\\*.D*", 0, "A.DAX AB.DAX KU.DAX"},
        {"GRF\\*.T", 0, "X.T"},
        {"GRF\\*.T??", 0, "ABCDEFGH.TXT X.T"},
        {"GRF\\ABCDEFGHIJ.TXT", 0, "ABCDEFGH.TXT"},  // a long name is cut to eight
        {"GRF\\*.TXTX", 0, "ABCDEFGH.TXT"},          // and its extension to three
        {"GRF\\*.*.*", 0, "error 2"},                // a second dot: nothing
        {"GRF\\*.DAX.X", 0, "error 2"},
        {"GRF\\A.B.C", 0, "error 2"},
        {"GRF\\NONE.*", 0, "error 2"},
        {"GRF.X.Y\\*.*", 0, "error 3"},  // in a folder's name
        {"NODIR\\*.*", 0, "error 3"},
        {"GRF\\SUB\\*.*", 0, "IN.DAT"},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.pattern, c.attrib), c.names) << c.pattern;
}

// A file opened to read only is read as it was at the open: one that another
// program cuts, lengthens or rewrites meanwhile fails the read.
TEST_F(DosFilesTest, AFileChangedWhileItIsReadFailsTheRead) {
    // Far longer than the one block read before the change, so most of the file is still to come
    // when it happens.
    const std::string data = pattern_bytes(300000);
    // The change is made to the host file behind the machine's back, between two reads of the open
    // file; fails tells whether dos_ferror must then be set.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        bool fails;
    } cases[] = {
        {"nothing changes", [](const std::filesystem::path&) {}, false},
        {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100000); }, true},
        {"cut to nothing", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }, true},
        {"lengthened", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; }, true},
        {"rewritten at its size",
         [&](const std::filesystem::path& p) {
             // Size and later blocks stay the same here, and the byte changed is one already read,
             // so the time of the last write is what gives the change away.
             auto t = std::filesystem::last_write_time(p);
             // Opened for reading and writing so that the file is not emptied first; its size must
             // stay as it was.
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
             // A clock in coarse steps may leave the time as it was.
             std::filesystem::last_write_time(p, t + std::chrono::seconds(2));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir.write("src.dat", data);
        boot();
        DosFile* f = dos_fopen("src.dat", "rb");
        ASSERT_NE(f, nullptr);
        std::string block(8192, '\0'), got;
        ASSERT_EQ(dos_fread(block.data(), 1, block.size(), f), block.size());
        got += block;
        c.change(path);
        // Zero ends the loop both at the end of the file and at a failed read, so dos_ferror has
        // to tell the two apart afterwards.
        for (size_t n; (n = dos_fread(block.data(), 1, block.size(), f)) > 0;) got += block.substr(0, n);
        EXPECT_EQ(dos_ferror(f) != 0, c.fails);
        EXPECT_LE(got.size(), data.size()) << "nothing past the size at the open";
        if (!c.fails) {
            EXPECT_EQ(got, data);
        }
        EXPECT_EQ(dos_fread(block.data(), 1, 1, f), 0u) << "the end stays the end";
        dos_fclose(f);
        // Gives up this case's machine so that the next one boots afresh with src.dat written
        // anew.
        machine.reset();
    }
    // A file the program writes too may change under it.
    auto path = dir.write("own.dat", data);
    boot();
    // The update mode is what makes the difference: the same cut to 100000 bytes that fails a
    // read-only file must here just bring the end earlier, without an error.
    DosFile* f = dos_fopen("own.dat", "r+b");
    ASSERT_NE(f, nullptr);
    std::string block(8192, '\0');
    dos_fread(block.data(), 1, block.size(), f);
    std::filesystem::resize_file(path, 100000);
    while (dos_fread(block.data(), 1, block.size(), f) > 0) {
    }
    EXPECT_EQ(dos_ferror(f), 0);
    dos_fclose(f);
}
