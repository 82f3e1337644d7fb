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
        EXPECT_EQ(dos_fread(buf, 1, 8, f), 4u);
        EXPECT_STREQ(buf, "song");
        dos_fclose(f);
    }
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
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "link");
    std::filesystem::create_symlink(outside.path() / "secret.txt", dir.path() / "s.txt");
    dir.write("sub/a.txt", "a");
    boot();
    const std::string up = "..\\" + outside.path().filename().string().substr(0, 8) + "\\secret.txt";
    for (const std::string& name : {std::string("..\\secret.txt"), up, std::string("sub\\..\\..\\secret.txt"),
                                    std::string("link\\secret.txt"), std::string("s.txt")}) {
        EXPECT_EQ(dos_fopen(name.c_str(), "rb"), nullptr) << name;
    }
    EXPECT_EQ(dos_fopen("link\\new.txt", "wb"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "NEW.TXT"));
    EXPECT_NE(dos_fopen("sub\\..\\sub\\a.txt", "rb"), nullptr);
}

TEST_F(DosFilesTest, NamesThatAreNotDosNamesAreInvisibleAndLongNamesAreCut) {
    dir.write("averylongname.txt", "long");
    dir.write("averylon.txt", "short");
    boot();
    DosFile* f = dos_fopen("averylongname.txt", "rb");  // DOS cuts it to AVERYLON.TXT
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    dos_fread(buf, 1, 8, f);
    EXPECT_STREQ(buf, "short");
    dos_fclose(f);
}

TEST_F(DosFilesTest, UntranslatedReadingWithSeekTellAndLength) {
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
    EXPECT_EQ(dos_fread(buf, 2, 1, f), 1u);
    EXPECT_EQ(dos_ftell(f), 4);
    EXPECT_EQ(dos_fclose(f), 0);
    EXPECT_EQ(dos_fclose(f), -1) << "a closed file is no longer a file";
}

TEST_F(DosFilesTest, TextModeDropsTheCarriageReturnBeforeALineFeed) {
    dir.write("list.ins", "RES\\*.TSM\r\nGRF\\A.B\r\nlone\rcr\n\x1A" "after");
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
    EXPECT_EQ(dos_fwrite("a\nb", 1, 3, f), 3u);
    dos_fclose(f);
    EXPECT_EQ(testsupport::read_file(dir.path() / "NEU.INI"), "a\r\nb");
}

TEST_F(DosFilesTest, ConsoleOutputInCodePage437ArrivesAsUtf8) {
    boot();
    dos_puts("unterdr\x81" "cken Schlu\xE1 \x84\x94\x8E");
    EXPECT_EQ(fe.out, "unterdrücken Schluß äöÄ");
}

TEST(DosNames, EightDotThreeRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"akt1.fli", "AKT1.FLI"}, {"README", "README"}, {"averylongname.text", "AVERYLON.TEX"},
                 {"a.b.c", ""},            {"sp ace", ""},       {"", ""},
                 {".hidden", ""},          {"x~1.$$$", "X~1.$$$"}};
    for (auto& c : cases) EXPECT_EQ(to_83_name(c.in), c.out) << c.in;
}
