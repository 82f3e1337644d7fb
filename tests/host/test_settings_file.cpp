// The settings file: what each line sets, that the command line wins, and
// that a bad line is an error naming the file and the line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/base/error.h"
#include "host/run/options.h"
#include "host/run/settings_file.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using host::Scaling;

// GoogleTest builds a new fixture for each test, so each gets its own temporary folder. The
// environment points every path into it, which keeps the user's own settings and home folder out
// of the results. Cases looped over inside one test share the folder, and each overwrites the
// settings file of the one before.
class SettingsFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    host::Environment env;
    SettingsFile() {
        // The config folder is not made here, because the last test starts with no settings file
        // and expects that to be fine.
        fs::create_directories(dir.path() / "work");
        fs::create_directories(dir.path() / "home" / "dos" / "c");
        fs::create_directories(dir.path() / "other");
        env.cwd = dir.path() / "work";
        env.home = (dir.path() / "home").string();
        env.xdg_data_home = (dir.path() / "data").string();
        env.config_home = (dir.path() / "config").string();
        env.display = true;
    }
    // Where the file is expected for this config_home. It is put together here independently, so
    // the tests also pin the folder and file name.
    fs::path file() const { return dir.path() / "config" / "quarvel" / "quarvel.conf"; }
    // Writes the file even when conf is empty, so an empty file is tested here and not a missing
    // one.
    host::Settings parse(const std::string& conf, const std::vector<std::string>& args) {
        dir.write("config/quarvel/quarvel.conf", conf);
        return host::parse_command_line(args, "FLI.EXE", env);
    }
};

TEST_F(SettingsFile, SetsTheDefaultsAndTheCommandLineWins) {
    const fs::path home_c = dir.path() / "home" / "dos" / "c";
    const fs::path other = dir.path() / "other";
    const fs::path data_c = dir.path() / "data" / "quarvel" / "c";
    struct Case {
        std::string conf;
        std::vector<std::string> args;
        Scaling scaling;
        bool fullscreen;
        int volume;
        fs::path drive_c;
        std::string sound;
    } cases[] = {
        {"", {}, Scaling::Sharp, false, 100, data_c, ""},
        {"# nothing but comments\n; and these\n\n", {}, Scaling::Sharp, false, 100, data_c, ""},
        {"scale = nearest\nfullscreen = yes\nvolume = 40\ndrive-c = ~/dos/c\nsound = none\n",
         {},
         Scaling::Nearest,
         true,
         40,
         home_c,
         "none"},
        {"scale = nearest\nfullscreen = yes\nvolume = 40\ndrive-c = ~/dos/c\nsound = none\n",
         {"--scale", "integer", "--windowed", "--volume", "90", "--drive", "C=../other", "--sound", "default"},
         Scaling::Integer,
         false,
         90,
         other,
         ""},
        {"fullscreen = off\nvolume=0\nsound = hw:1\n", {"--fullscreen"}, Scaling::Sharp, true, 0, data_c, "hw:1"},
        {"drive-c = " + other.string() + "\n", {}, Scaling::Sharp, false, 100, other, ""},
        {"sound = default\n", {"--sound", "USB Audio"}, Scaling::Sharp, false, 100, data_c, "USB Audio"},
        // A '#' after a blank starts a comment, as a ';' does; one inside a word is the word's.
        {"scale = integer # whole multiples\nvolume = 30\t# quieter\nsound = card#2 ; the second\n",
         {},
         Scaling::Integer,
         false,
         30,
         data_c,
         "card#2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf + " | " + ::testing::PrintToString(c.args));
        host::Settings s = parse(c.conf, c.args);
        EXPECT_EQ(s.scaling, c.scaling);
        EXPECT_EQ(s.fullscreen, c.fullscreen);
        EXPECT_EQ(s.volume, c.volume);
        EXPECT_EQ(s.machine.drives.at('C').folder, c.drive_c);
        EXPECT_EQ(s.sound_device, c.sound);
        EXPECT_EQ(s.settings_file, file());
    }
}

TEST_F(SettingsFile, ABadLineIsAnErrorNamingTheFileAndTheLine) {
    struct Case {
        std::string conf;
        std::string says;  // after "FILE:"
    } cases[] = {
        {"scale = big\n", "1: scale = big: expected sharp, integer or nearest"},
        {"scale = sharp\n\nvolume = loud\n", "3: volume = loud: expected 0 to 100"},
        {"volume = 101\n", "1: volume = 101: expected 0 to 100"},
        {"volume = -1\n", "1: volume = -1: expected 0 to 100"},
        {"fullscreen = maybe\n", "1: fullscreen = maybe: expected yes or no"},
        {"drive-c = relative/c\n", "1: drive-c = relative/c: an absolute folder (or ~/...) is needed"},
        {"sound =\n", "1: sound needs default, none or a device's name"},
        {"colour = blue\n", "1: unknown setting 'colour' (scale, fullscreen, volume, drive-c, sound)"},
        // A section is told of at its header, with an entry or alone.
        {"[window]\nscale = sharp\n", "1: no sections are known ([window])"},
        {"volume = 5\n\n[s]\n", "3: no sections are known ([s])"},
        {"  [s]  \r\n", "1: no sections are known ([s])"},
        // Nothing after a NUL byte is passed over.
        {std::string("scale = sharp\0volume = 200\n", 27), "1: a NUL byte: not a text file"},
        {std::string("volume = 5\n\0\n", 13), "2: a NUL byte: not a text file"},
        {"scale = sharp\njust words\n", "2: expected NAME = VALUE"},
        {"volume = 5\ndrive-c = /" + std::string(200, 'a') + "\n", "2: longer than 190 characters"},
        // An indented line continues the one before (inih's rule).
        {"volume = 5\n  fullscreen = yes\n", "2: volume = fullscreen = yes: expected 0 to 100"},
        // The first bad line counts, whatever follows.
        {"volume = 50\nfullscreen = perhaps\ncolour = blue\n", "2: fullscreen = perhaps: expected yes or no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        try {
            parse(c.conf, {"--scale", "sharp"});
            ADD_FAILURE() << "no error";
        } catch (const host::Error& e) {
            EXPECT_EQ(std::string(e.what()), file().string() + ":" + c.says);
        }
    }
    // "~/..." without a home folder is told as that, not as a relative path.
    env.home.clear();
    try {
        parse("drive-c = ~/dos/c\n", {"--drive", "C=../other"});
        ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  file().string() + ":1: drive-c = ~/dos/c: ~ stands for the home folder, and HOME is not set");
    }
}

// drive-c names a folder that need not be there yet: it is made on first
// use, as the default drive C: is, and only when drive C: is not mapped
// otherwise. A folder that cannot be made is an error naming the file.
TEST_F(SettingsFile, DriveCIsMadeOnFirstUse) {
    const fs::path fresh = dir.path() / "home" / "games" / "dos c";
    host::Settings s = parse("drive-c = ~/games/dos c\n", {});
    EXPECT_EQ(s.machine.drives.at('C').folder, fresh);
    EXPECT_TRUE(fs::is_directory(fresh));
    fs::remove_all(dir.path() / "home" / "games");
    s = parse("drive-c = ~/games/dos c\n", {"--drive", "C=../other"});
    EXPECT_FALSE(fs::exists(dir.path() / "home" / "games")) << "made though not used";
    dir.write("home/plain", "a file");
    try {
        parse("drive-c = ~/plain/c\n", {});
        ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(file().string() + ": drive-c = " +
                                                  (dir.path() / "home/plain/c").string() + ": cannot create the folder",
                                              0),
                  0u)
            << e.what();
    }
}

// The example in the README is a settings file the programs take as it stands.
TEST_F(SettingsFile, TheReadmeExampleIsTaken) {
    const std::string readme = testsupport::read_file(fs::path(QUARVEL_SOURCE_DIR) / "README.md");
    const size_t about = readme.find("The settings file, ");
    ASSERT_NE(about, std::string::npos);
    const size_t start = readme.find("```ini\n", about);
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```", start + 7);
    ASSERT_NE(end, std::string::npos);
    const std::string example = readme.substr(start + 7, end - start - 7);
    host::Settings s = parse(example, {});
    EXPECT_EQ(s.scaling, Scaling::Sharp);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_EQ(s.volume, 70);
    EXPECT_EQ(s.machine.drives.at('C').folder, dir.path() / "home" / "dos" / "c");
    EXPECT_EQ(s.sound_device, "");
}

TEST_F(SettingsFile, NoFileNoFolderOrHelpReadsNothing) {
    // No file: nothing set, no error.
    host::Settings s = host::parse_command_line({}, "FLI.EXE", env);
    // An empty path is how the settings say that no file was read.
    EXPECT_TRUE(s.settings_file.empty());
    // A folder, a pipe or a huge file where the file would be is an error,
    // never a start that waits or fills the memory.
    fs::create_directories(file());
    EXPECT_THROW(host::parse_command_line({}, "FLI.EXE", env), host::Error);
    // Removes just the last folder; the parents made along with it stay, and mkfifo below needs
    // them.
    fs::remove(file());
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test. If the pipe could not be made there would be no file and no error, hence the ASSERT.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_THROW(host::parse_command_line({}, "FLI.EXE", env), host::Error);
    fs::remove(file());
    dir.write("config/quarvel/quarvel.conf", "# " + std::string(100'000, 'x') + "\n");
    // The line is also far over the limit for one line, and any host::Error passes, so this does
    // not pin which limit stops it.
    EXPECT_THROW(host::parse_command_line({}, "FLI.EXE", env), host::Error);
    // --help never stops at a bad file: it is how one learns to mend it.
    fs::remove(file());
    dir.write("config/quarvel/quarvel.conf", "volume = loud\n");
    // Without --help the same line is an error, as the table of bad lines shows.
    EXPECT_TRUE(host::parse_command_line({"--help"}, "FLI.EXE", env).help);
    // Without XDG_CONFIG_HOME and HOME there is no place for one.
    host::Environment bare = env;
    bare.config_home.clear();
    // The file with the bad volume is still on disk, so the absence of an error shows that it was
    // not read.
    EXPECT_NO_THROW(host::parse_command_line({}, "FLI.EXE", bare));
}

}  // namespace
