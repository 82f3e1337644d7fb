// The DOS file layer against what a host folder may hold: links of every kind,
// FIFOs and sockets, names that differ only in case or are no DOS names,
// device names, write-protected drives and UTF-8 names.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "pc/dos.h"
#include "pc/dos/host_folder.h"
#include "pc/dos/names.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;
using testsupport::read_file;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Collects names as the program sees them, in code page 437 and in the order the search gives.
// Folders are included by default; pass 0 for files alone. A search that fails and one that
// matches nothing both give an empty list.
std::vector<std::string> search(const char* pattern, int attrib = kAttrDirectory) {
    std::vector<std::string> names;
    ffblk f{};
    for (int r = dos_findfirst(pattern, &f, attrib); r == 0; r = dos_findnext(&f)) names.push_back(f.ff_name);
    return names;
}

// Opens, reads once and closes, so it is meant for contents of up to 256 bytes; longer ones come
// back cut. A failed open gives a text of its own, which keeps it apart from an empty file.
std::string contents(const char* name) {
    DosFile* f = dos_fopen(name, "rb");
    if (!f) return "(cannot open)";
    char buf[256];
    size_t n = dos_fread(buf, 1, sizeof buf, f);
    dos_fclose(f);
    return std::string(buf, n);
}

// How many entries of a host folder there are (links not followed).
size_t entries_in(const fs::path& p) {
    return size_t(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
}

// A name with a number in it: "L" 3 -> "L3".
std::string numbered(const char* head, int n, const char* tail = "") {
    std::string s(head);
    s.append(std::to_string(n)).append(tail);
    return s;
}

}  // namespace

class DosHostileTest : public MachineTest {};

TEST_F(DosHostileTest, NoLinkLeadsOutOfTheDriveAtAnyCall) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    dir.write("sub/a.txt", "inside");
    dir.write("keep.txt", "keep");
    fs::create_symlink(outside.path() / "new.txt", dir.path() / "DANGLE.TXT");  // dangling, leads out
    fs::create_symlink(outside.path() / "gone", dir.path() / "GONE");           // dangling folder link
    fs::create_directory_symlink(outside.path(), dir.path() / "OUT");
    fs::create_symlink("../" + outside.path().filename().string() + "/secret.txt", dir.path() / "REL.TXT");
    fs::create_symlink("LOOP.TXT", dir.path() / "LOOP.TXT");
    boot();
    struct Case {
        const char* what;
        int (*call)();
    } cases[] = {
        {"create through a dangling link", [] { return dos_fopen("dangle.txt", "wb") ? 0 : -1; }},
        {"append through a dangling link", [] { return dos_fopen("dangle.txt", "ab") ? 0 : -1; }},
        {"create below a dangling folder link", [] { return dos_fopen("gone\\x.txt", "wb") ? 0 : -1; }},
        {"create below a folder link", [] { return dos_fopen("out\\new.txt", "wb") ? 0 : -1; }},
        {"read below a folder link", [] { return dos_fopen("out\\secret.txt", "rb") ? 0 : -1; }},
        {"read a relative link out", [] { return dos_fopen("rel.txt", "rb") ? 0 : -1; }},
        {"read a link loop", [] { return dos_fopen("loop.txt", "rb") ? 0 : -1; }},
        {"mkdir below a dangling link", [] { return dos_mkdir("gone\\x"); }},
        {"mkdir below a folder link", [] { return dos_mkdir("out\\x"); }},
        {"rename into a folder link", [] { return dos_rename("keep.txt", "out\\keep.txt"); }},
        {"rename out of a folder link", [] { return dos_rename("out\\secret.txt", "stolen.txt"); }},
        {"remove below a folder link", [] { return dos_remove("out\\secret.txt"); }},
        {"chdir into a folder link", [] { return dos_chdir("out"); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"KEEP.TXT", "SUB"})) << "links that lead out are not there";
    EXPECT_EQ(entries_in(outside.path()), 1u) << "nothing was made outside";
    EXPECT_EQ(read_file(outside.path() / "secret.txt"), "secret");
    EXPECT_EQ(contents("keep.txt"), "keep");
}

TEST_F(DosHostileTest, LinksThatStayInsideTheDriveWork) {
    dir.write("sub/a.txt", "inside");
    fs::create_symlink("sub/a.txt", dir.path() / "REL.TXT");
    // An absolute target is accepted because it lies below the drive's folder. The path is made
    // canonical first, so that it still has the folder's real prefix if the temporary folder is
    // itself reached through a link.
    fs::create_symlink(fs::canonical(dir.path()) / "sub" / "a.txt", dir.path() / "ABS.TXT");
    fs::create_directory_symlink("sub", dir.path() / "SD");
    fs::create_symlink("../REL.TXT", dir.path() / "sub" / "CHAIN.TXT");  // a link to a link
    boot();
    // The last name passes three links: SD to sub, CHAIN.TXT to ../REL.TXT, and REL.TXT to
    // sub/a.txt. The ".." counts from the real folder sub, not from the place where the link SD
    // stands.
    for (const char* name : {"rel.txt", "abs.txt", "sd\\a.txt", "sub\\chain.txt", "sd\\chain.txt"})
        EXPECT_EQ(contents(name), "inside") << name;
    ffblk f{};
    ASSERT_EQ(dos_findfirst("REL.TXT", &f, 0), 0);
    EXPECT_EQ(f.ff_fsize, 6u) << "the size of the target";
    EXPECT_EQ(dos_chdir("sd"), 0);
}

TEST_F(DosHostileTest, ALinkSwappedInAfterTheLookupIsNotFollowed) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    dir.write("FILE.TXT", "plain");
    boot();
    // The name flips between a plain file and a link leading out while the
    // program opens it; whatever it gets must be the plain file.
    std::atomic<bool> stop{false};
    // Both versions are made under other names and then moved over FILE.TXT. A rename replaces the
    // name in one step, so the program meets either the whole plain file or the link, not a gap or
    // a half-written file. Errors go into ec, since an exception leaving the thread would end the
    // process.
    std::thread flipper([&] {
        fs::path name = dir.path() / "FILE.TXT", tmp_file = dir.path() / "t1", tmp_link = dir.path() / "t2";
        std::error_code ec;
        while (!stop) {
            { std::ofstream(tmp_file) << "plain"; }
            fs::rename(tmp_file, name, ec);
            fs::create_symlink(outside.path() / "secret.txt", tmp_link, ec);
            fs::rename(tmp_link, name, ec);
        }
    });
    int opened = 0;
    for (int i = 0; i < 3000; ++i) {
        DosFile* f = dos_fopen("file.txt", "rb");
        // An open that meets the link may fail, which is a correct result; what must not happen is
        // an open that succeeds and reads the outside file.
        if (!f) continue;
        ++opened;
        char buf[16] = {};
        dos_fread(buf, 1, sizeof buf - 1, f);
        dos_fclose(f);
        ASSERT_STRNE(buf, "secret");
    }
    // The thread uses stop, dir and outside by reference, so it has to be stopped and joined
    // before they go out of scope.
    stop = true;
    flipper.join();
    // Without this the test would also pass if no open had ever succeeded and no contents had been
    // compared.
    EXPECT_GT(opened, 0);
}

TEST_F(DosHostileTest, FifosSocketsAndDeviceNodesAreRefusedAtOnce) {
    dir.write("plain.txt", "x");
    // A plain host open of a FIFO for reading waits until a writer comes. Nobody writes here, so a
    // file layer that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "PIPE.DAT").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "NEW.DAT").c_str(), 0666), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (dir.path() / "SOCK.DAT").string();
    // A socket's path must fit the fixed array in sockaddr_un. With a very long temporary folder
    // snprintf would cut the path and bind would make the socket elsewhere, so the length is
    // checked first.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Making a device node needs privileges. Where mknod fails, node is false and this name is
    // left out, so the test also runs for an ordinary user.
    bool node = ::mknod((dir.path() / "NODE.DAT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // root only
    fs::create_symlink("PIPE.DAT", dir.path() / "TOPIPE.DAT");
    boot();
    std::vector<const char*> names = {"pipe.dat", "sock.dat", "topipe.dat"};
    if (node) names.push_back("node.dat");
    for (const char* name : names) {
        // These modes work on an existing entry to read, update or append. The refusal must be
        // AccessDenied and not FileNotFound, although a search does not show these names.
        for (const char* mode : {"rb", "r+b", "ab"}) {
            EXPECT_EQ(dos_fopen(name, mode), nullptr) << name << " " << mode;
            EXPECT_EQ(machine->dos().last_error(), DosError::AccessDenied) << name << " " << mode;
        }
    }
    // Creating a file where an invisible FIFO holds the host name neither
    // blocks nor opens the FIFO.
    EXPECT_EQ(dos_fopen("new.dat", "wb"), nullptr);
    EXPECT_EQ(machine->dos().last_error(), DosError::AccessDenied);
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"PLAIN.TXT"}));
    ::close(sock);
}

// A folder that is there but cannot be read (this user may not, or the
// disc fails) is a read fault to a search in it and to a name below it:
// never a folder that is missing, nor an empty one, whose files a program
// would pass over. A missing folder stays "path not found".
TEST_F(DosHostileTest, AFolderThatCannotBeReadIsAReadFault) {
    dir.write("locked/a.dat", "a");
    dir.write("open/b.dat", "b");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir.path() / "locked", fs::perms::none);
    boot();
    // The superuser reads every folder: the calls run in a child process as
    // another user, on the drive the machine holds open already. The child
    // answers with the number of the first check that failed.
    const struct {
        const char* what;
        std::function<bool()> holds;
    } checks[] = {
        {"a search in the folder",
         [] {
             ffblk f{};
             return dos_findfirst("D:\\LOCKED\\*.*", &f, 0) == -1 && dos_error() == int(DosError::ReadFault);
         }},
        {"a file below it",
         [] { return dos_fopen("D:\\LOCKED\\A.DAT", "rb") == nullptr && dos_error() == int(DosError::ReadFault); }},
        {"a search in a folder that is not there",
         [] {
             ffblk f{};
             return dos_findfirst("D:\\NONE\\*.*", &f, 0) == -1 && dos_error() == int(DosError::PathNotFound);
         }},
        {"a search in a folder that can be read", [] { return search("D:\\OPEN\\*.*", 0).size() == 1; }},
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
        for (size_t i = 0; i < std::size(checks); ++i) {
            if (!checks[i].holds()) ::_exit(int(i + 1));
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    const int failed = WEXITSTATUS(status);
    ASSERT_NE(failed, 100) << "the child could not become another user";
    EXPECT_EQ(failed, 0) << (failed > 0 && size_t(failed) <= std::size(checks) ? checks[failed - 1].what : "?");
}

TEST_F(DosHostileTest, NamesThatDifferOnlyInCaseAreOneDosNameEachOnce) {
    dir.write("DUP.DAX", "upper");
    dir.write("Dup.dax", "mixed");
    dir.write("dup.dax", "lower");
    dir.write("aa.dax", "aa");
    dir.write("Aa.dax", "Aa");
    boot();
    // The upper-case spelling owns the name (else the first in byte order);
    // the others stay reachable under aliases.
    EXPECT_EQ(search("*.DAX"), (std::vector<std::string>{"AA.DAX", "AA~1.DAX", "DUP.DAX", "DUP~1.DAX", "DUP~2.DAX"}));
    EXPECT_EQ(contents("dup.dax"), "upper");
    EXPECT_EQ(contents("DUP~1.DAX"), "mixed");
    EXPECT_EQ(contents("DUP~2.DAX"), "lower");
    EXPECT_EQ(contents("AA.DAX"), "Aa");
    EXPECT_EQ(contents("AA~1.DAX"), "aa");
    // Every name a search gives opens, with the size the search gave.
    ffblk f{};
    for (int r = dos_findfirst("*.*", &f, 0); r == 0; r = dos_findnext(&f)) {
        DosFile* file = dos_fopen(f.ff_name, "rb");
        ASSERT_NE(file, nullptr) << f.ff_name;
        EXPECT_EQ(dos_filelength(file), long(f.ff_fsize)) << f.ff_name;
        dos_fclose(file);
    }
}

TEST_F(DosHostileTest, DeviceNamesAreDevicesInEveryFolderNeverHostFiles) {
    dir.write("sub/x", "");
    dir.write("nul.txt", "host file");
    boot();
    for (const char* name :
         {"NUL", "nul.txt", "sub\\nul", "PRN", "AUX.DAT", "COM1", "com4.x", "LPT1", "LPT3.TXT", "CLOCK$", "CON"}) {
        DosFile* f = dos_fopen(name, "wb");
        ASSERT_NE(f, nullptr) << name;
        uint8_t b[4] = {};
        EXPECT_EQ(dos_fread(b, 1, 4, f), 0u) << name;
        dos_fclose(f);
        EXPECT_EQ(dos_mkdir(name), -1) << name;
        EXPECT_EQ(dos_remove(name), -1) << name;
    }
    EXPECT_EQ(entries_in(dir.path()), 2u) << "no host file of a device's name was made";
    EXPECT_EQ(read_file(dir.path() / "nul.txt"), "host file");

    DosFile* nul = dos_fopen("D:\\SUB\\NUL.DAT", "wb");
    EXPECT_EQ(dos_fwrite("discarded", 1, 9, nul), 9u) << "NUL takes everything";
    EXPECT_EQ(dos_fclose(nul), 0);
    DosFile* con = dos_fopen("CON", "w");
    EXPECT_EQ(dos_fwrite("on screen", 1, 9, con), 9u);
    dos_fclose(con);
    EXPECT_EQ(fe.out, "on screen");
    DosFile* prn = dos_fopen("PRN", "wb");
    EXPECT_EQ(dos_fwrite("paper", 1, 5, prn), 0u) << "no printer is attached";
    EXPECT_EQ(dos_fclose(prn), -1);
    EXPECT_EQ(dos_rename("nul~1.txt", "nul"), -1);
    // The host file of a device's name is still there, under an alias.
    EXPECT_EQ(contents("NUL~1.TXT"), "host file");
    EXPECT_EQ(search("*.*", 0), (std::vector<std::string>{"NUL~1.TXT"}));
    DosFile* com5 = dos_fopen("com5", "wb");  // no such device: a file
    ASSERT_NE(com5, nullptr);
    dos_fclose(com5);
    EXPECT_TRUE(fs::exists(dir.path() / "COM5"));
}

TEST_F(DosHostileTest, AWriteProtectedDriveRefusesEveryChange) {
    dir.write("GAME/FILE.DAT", "data");
    cfg.drives['D'].read_only = true;
    boot();
    struct Case {
        const char* what;
        int (*call)();
    } cases[] = {
        {"create", [] { return dos_fopen("new.dat", "wb") ? 0 : -1; }},
        {"replace", [] { return dos_fopen("game\\file.dat", "wb") ? 0 : -1; }},
        {"append", [] { return dos_fopen("game\\file.dat", "ab") ? 0 : -1; }},
        {"update", [] { return dos_fopen("game\\file.dat", "r+b") ? 0 : -1; }},
        {"mkdir", [] { return dos_mkdir("newdir"); }},
        {"rename", [] { return dos_rename("game\\file.dat", "game\\other.dat"); }},
        {"remove", [] { return dos_remove("game\\file.dat"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(machine->dos().last_error(), DosError::WriteProtect) << c.what;
    }
    EXPECT_EQ(contents("game\\file.dat"), "data") << "reading works";
    ffblk f{};
    ASSERT_EQ(dos_findfirst("GAME\\*.*", &f, 0), 0);
    EXPECT_EQ(f.ff_attrib & 0x01, 0x01) << "files show as read-only";
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_EQ(entries_in(dir.path() / "GAME"), 1u);
    DosFile* nul = dos_fopen("NUL", "wb");
    ASSERT_NE(nul, nullptr) << "devices are no part of the medium";
    dos_fclose(nul);
}

TEST_F(DosHostileTest, HostNamesAreUtf8AndUmlautsUpperCaseAsOnDos) {
    cfg.drives['C'] = dir.path();
    dir.write("größe.txt", "size");
    dir.write(std::string("raw\x84.txt"), "raw cp437 byte");  // not UTF-8
    dir.write("€uro.txt", "euro");                            // no code page 437 form
    boot();
    EXPECT_EQ(dos_mkdir("C:\\\x8E\x99\x9A"), 0);  // ÄÖÜ
    EXPECT_EQ(dos_mkdir("C:\\\x84\x94\x81"), -1) << "äöü is the same folder on DOS";
    EXPECT_TRUE(fs::is_directory(dir.path() / "ÄÖÜ"));
    DosFile* f = dos_fopen("C:\\\x84\x94\x81\\\x82t\x82.txt", "wb");  // été
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    EXPECT_TRUE(fs::exists(dir.path() / "ÄÖÜ" / "ETE.TXT")) << "é upper-cases to E";
    // GRÖßE.TXT and größe.txt in code page 437 (ß stays E1h).
    const std::string upper = std::string("GR\x99\xE1") + "E.TXT";
    const std::string lower = std::string("gr\x94\xE1") + "e.txt";
    EXPECT_EQ(contents(upper.c_str()), "size");
    EXPECT_EQ(contents(lower.c_str()), "size");
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{upper, "RAW_~1.TXT", "_URO~1.TXT", "\x8E\x99\x9A"}));
    EXPECT_EQ(contents("RAW_~1.TXT"), "raw cp437 byte");
    EXPECT_EQ(contents("_URO~1.TXT"), "euro");
}

TEST(DosNames, UpperCaseFollowsTheCountryTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "ABC"},
        {"\x84\x94\x81", "\x8E\x99\x9A"},  // äöü -> ÄÖÜ
        {"\x82\x8A", "EE"},
        {"\x87\x86\x91\xA4", "\x80\x8F\x92\xA5"},  // ç å æ ñ
        {"\xE1", "\xE1"},
        {"\x8E\x99\x9A", "\x8E\x99\x9A"},  // ß and capitals stay
        {"\xA0\xA1\xA2\xA3", "AIOU"},
    };
    for (auto& c : cases) EXPECT_EQ(dos_upper(c.in), c.out) << c.in;
}

TEST(DosNames, DevicesWithOrWithoutExtension) {
    for (const char* n : {"NUL", "nul", "CON.TXT", "PRN", "AUX", "COM1", "COM4", "LPT1", "LPT3.X", "CLOCK$"})
        EXPECT_NE(device_of(n), DosDevice::None) << n;
    for (const char* n : {"NULL", "COM5", "LPT4", "CONS.TXT", "CLOCK", "XNUL"})
        EXPECT_EQ(device_of(n), DosDevice::None) << n;
}

TEST(DosAliases, TheUsualSchemeWithCollisions) {
    TempDir dir;
    const char* hosts[] = {"My Wave Animation.fli",
                           "verylongname.fli",
                           "verylongname2.fli",
                           "VERYLO~1.FLI",
                           ".hidden",
                           "a.b.c",
                           "x.longext",
                           "plain.txt",
                           "Plain.Txt",
                           "under_score+plus.dat"};
    for (const char* h : hosts) dir.write(h, "x");
    for (int n = 1; n <= 10; ++n) dir.write("manyfiles" + std::to_string(n) + ".dat", "x");
    struct Case {
        const char* host;
        const char* dos;
    } cases[] = {
        {"My Wave Animation.fli", "MYWAVE~1.FLI"},
        {"VERYLO~1.FLI", "VERYLO~1.FLI"},  // a real DOS name keeps it
        {"verylongname.fli", "VERYLO~2.FLI"},
        {"verylongname2.fli", "VERYLO~3.FLI"},
        {".hidden", "HIDDEN~1"},
        {"a.b.c", "AB~1.C"},
        {"x.longext", "X~1.LON"},
        {"Plain.Txt", "PLAIN.TXT"},  // first in byte order
        {"plain.txt", "PLAIN~1.TXT"},
        {"under_score+plus.dat", "UNDER_~1.DAT"},
        {"manyfiles1.dat", "MANYFI~1.DAT"},
        {"manyfiles10.dat", "MANYFI~2.DAT"},  // byte order: 1, 10, 2, ...
        {"manyfiles9.dat", "MANYF~10.DAT"},
    };
    for (const Case& c : cases) EXPECT_EQ(Dos::dos_name_of(dir.path(), c.host).value_or("(none)"), c.dos) << c.host;
    EXPECT_FALSE(Dos::dos_name_of(dir.path(), "missing.txt"));
    // Stable: a later name in byte order leaves the aliases before it alone.
    dir.write("zz long name.fli", "x");
    EXPECT_EQ(Dos::dos_name_of(dir.path(), "verylongname2.fli").value_or(""), "VERYLO~3.FLI");
    EXPECT_EQ(Dos::dos_name_of(dir.path(), "zz long name.fli").value_or(""), "ZZLONG~1.FLI");
}

// Names whose aliases share their visible part count on from one another:
// a camera's folder, real names that look like aliases, other stems that
// meet at ~10 and ~100 where an alias shows less of the name, other
// extensions, short and odd names. Each entry gets the lowest number free
// in byte order, and every DOS name is one entry's.
TEST(DosAliases, NamesThatShareAnAliasStemCountOnTogether) {
    std::vector<FsEntry> listed;
    auto add = [&](const std::string& name) { listed.push_back({name, FsKind::File, false}); };
    char name[64];
    for (int i = 1; i <= 120; ++i) {
        std::snprintf(name, sizeof name, "IMG_20240101_%06d.jpg", i);
        add(name);
    }
    for (int i = 1; i <= 14; ++i) {
        std::snprintf(name, sizeof name, "IMG_21 holiday %02d.jpg", i);
        add(name);
    }
    for (int i = 1; i <= 3; ++i) {
        std::snprintf(name, sizeof name, "IMG_20240101_%06d.png", i);
        add(name);
    }
    for (const char* n : {"IMG_20~3.JPG", "IMG_2~11.JPG", "IMG_~101.JPG", "IMG_2.long", "img_2 b.long", "IMGA.long",
                          "abcdef.html", "abcdefg.html", "abcde.html", "abcde1.html", "ab.longext", "a b.longext",
                          "a.b.c.d", "...dots", "x", "IMG_20240101_000001.jpeg"})
        add(n);
    for (char c = 'b'; c <= 'l'; ++c) add(std::string("abcde") + c + " long.html");
    NameTable table(listed);
    std::map<std::string, std::string> dos;
    std::set<std::string> shown;
    for (const NameTable::Item* item : table.sorted()) {
        dos[item->name] = item->dos;
        EXPECT_TRUE(shown.insert(item->dos).second) << item->dos << " twice";
    }
    EXPECT_EQ(dos.size(), listed.size());
    struct Case {
        const char* name;
        const char* dos;
    } cases[] = {
        {"IMG_20240101_000001.jpg", "IMG_20~1.JPG"},
        {"IMG_20240101_000002.jpg", "IMG_20~2.JPG"},
        {"IMG_20~3.JPG", "IMG_20~3.JPG"},  // a real name keeps its number
        {"IMG_20240101_000003.jpg", "IMG_20~4.JPG"},
        {"IMG_20240101_000008.jpg", "IMG_20~9.JPG"},
        {"IMG_20240101_000009.jpg", "IMG_2~10.JPG"},
        {"IMG_2~11.JPG", "IMG_2~11.JPG"},
        {"IMG_20240101_000010.jpg", "IMG_2~12.JPG"},
        {"IMG_20240101_000097.jpg", "IMG_2~99.JPG"},
        {"IMG_20240101_000098.jpg", "IMG_~100.JPG"},
        {"IMG_20240101_000099.jpg", "IMG_~102.JPG"},
        {"IMG_20240101_000120.jpg", "IMG_~123.JPG"},
        {"IMG_21 holiday 01.jpg", "IMG_21~1.JPG"},
        {"IMG_21 holiday 09.jpg", "IMG_21~9.JPG"},
        {"IMG_21 holiday 10.jpg", "IMG_~124.JPG"},  // IMG_2~10 ... IMG_~123 are the camera's
        {"IMG_21 holiday 14.jpg", "IMG_~128.JPG"},
        {"IMG_2.long", "IMG_2~1.LON"},
        {"img_2 b.long", "IMG_2B~1.LON"},
        {"IMGA.long", "IMGA~1.LON"},
        {"IMG_20240101_000001.png", "IMG_20~1.PNG"},
        {"IMG_20240101_000003.png", "IMG_20~3.PNG"},
        {"IMG_20240101_000001.jpeg", "IMG_20~1.JPE"},
        {"abcdef long.html", "ABCDEF~1.HTM"},
        {"abcdef.html", "ABCDEF~2.HTM"},
        {"abcdefg.html", "ABCDEF~3.HTM"},
        {"abcde.html", "ABCDE~1.HTM"},
        {"abcde1.html", "ABCDE1~1.HTM"},
        {"abcdel long.html", "ABCDEL~1.HTM"},
        {"a b.longext", "AB~1.LON"},
        {"ab.longext", "AB~2.LON"},
        {"a.b.c.d", "ABC~1.D"},
        {"...dots", "DOTS~1"},
        {"x", "X"},
    };
    for (const Case& c : cases) EXPECT_EQ(dos[c.name], c.dos) << c.name;
}

TEST_F(DosHostileTest, AliasesAreFoundByASearchAndOpenInEveryFolder) {
    dir.write("Long Folder Name/My Wave Animation.fli", "wave");
    dir.write("Long Folder Name/verylongname.fli", "long");
    // The same long name also stands in a second folder. Numbers are given per folder, so
    // VERYLO~1.FLI names a different host file in each, and a lookup has to use the table of the
    // folder it is in.
    dir.write("ani/verylongname.fli", "other");
    boot();
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"ANI", "LONGFO~1"}));
    EXPECT_EQ(search("LONGFO~1\\*.FLI"), (std::vector<std::string>{"MYWAVE~1.FLI", "VERYLO~1.FLI"}));
    EXPECT_EQ(contents("longfo~1\\mywave~1.fli"), "wave");
    EXPECT_EQ(contents("ANI\\VERYLO~1.FLI"), "other");
    // The current directory is entered by its alias, and the open after it uses a bare name; the
    // path kept for the current directory must therefore lead back to the host's long folder name.
    EXPECT_EQ(dos_chdir("\\LONGFO~1"), 0);
    EXPECT_EQ(contents("VERYLO~1.FLI"), "long");
    // Writing through an alias changes the host file itself.
    DosFile* f = dos_fopen("VERYLO~1.FLI", "wb");
    ASSERT_NE(f, nullptr);
    dos_fwrite("new", 1, 3, f);
    dos_fclose(f);
    EXPECT_EQ(read_file(dir.path() / "Long Folder Name" / "verylongname.fli"), "new");
    // Still two entries: "wb" emptied the existing host file and did not create a new one called
    // VERYLO~1.FLI beside it.
    EXPECT_EQ(entries_in(dir.path() / "Long Folder Name"), 2u);
}

namespace {
// L1 -> ., L2 -> L1/L1/L1/L1, ... L13: each link four times the one before.
void fan_out(const fs::path& folder) {
    fs::create_directories(folder);
    fs::create_directory_symlink(".", folder / "L1");
    for (int n = 2; n <= 13; ++n) {
        std::string prev = numbered("L", n - 1), target = prev;
        // The target names the previous link four times in a row. Following Ln costs itself plus
        // four times the cost of the one before: 1, 5, 21, 85 and so on, up to 22369621 for L13,
        // although each of them leads back to the same folder.
        for (int k = 0; k < 3; ++k) target.append("/").append(prev);
        fs::create_directory_symlink(target, folder / numbered("L", n));
    }
}
}  // namespace

TEST_F(DosHostileTest, LinksThatFanOutEndAtTheLinkBudget) {
    fan_out(dir.path() / "SUB");
    dir.write("SUB/IN.TXT", "in");
    boot();
    // As the kernel counts: L3 takes 21 links, L4 would take 85 of its 40.
    EXPECT_EQ(search("SUB\\*.*"), (std::vector<std::string>{"IN.TXT", "L1", "L2", "L3"}));
    // The budget counts for the whole path, not for each part: L3 takes 21 links and L2 takes 5,
    // together 26, which is within 40.
    EXPECT_EQ(contents("SUB\\L3\\L2\\IN.TXT"), "in");
    for (const char* name : {"SUB\\L4\\IN.TXT", "SUB\\L13\\IN.TXT", "SUB\\L13"}) {
        EXPECT_EQ(dos_fopen(name, "rb"), nullptr) << name;
        EXPECT_NE(machine->dos().last_error(), DosError::None) << name;
    }
    DosFile* f = dos_fopen("SUB\\NEW.TXT", "wb");  // a new name needs the whole folder
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    EXPECT_TRUE(fs::exists(dir.path() / "SUB" / "NEW.TXT"));
}

namespace {
// A host that was asked to end after `after` questions.
class InterruptedFrontend : public testsupport::RecordingFrontend {
public:
    int after = 0;
    int asked = 0;
    // Counts the question first and then compares, so with after = 5 the first five get no and the
    // sixth gets yes. From then on the answer stays yes.
    bool interrupted() override { return ++asked > after; }
};
}  // namespace

TEST(DosHostStop, AHostRequestEndsTheProgramInsideAnyLookup) {
    TempDir dir;
    fan_out(dir.path() / "SUB");
    for (int n = 0; n < 200; ++n) dir.write("BIG/F" + std::to_string(n) + ".TXT", "x");
    struct Case {
        const char* what;
        int after;  // questions answered no before the request
        std::function<void()> call;
    } cases[] = {
        {"a lookup through fanned-out links", 5, [] { dos_fopen("SUB\\L13\\X.TXT", "rb"); }},
        {"a search of a big folder", 0,
         [] {
             ffblk f{};
             dos_findfirst("BIG\\*.*", &f, 0);
         }},
        {"a new file in a folder of links", 3, [] { dos_fopen("SUB\\NEW.TXT", "wb"); }},
    };
    for (const Case& c : cases) {
        InterruptedFrontend fe;
        fe.after = c.after;
        MachineConfig cfg;
        cfg.drives['D'] = dir.path();
        Machine machine(cfg, &fe);
        fe.asked = 0;
        EXPECT_THROW(c.call(), HostQuit) << c.what;
        EXPECT_GT(fe.asked, c.after) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "SUB" / "NEW.TXT"));
}

// The names a folder shows are kept between calls: they follow the
// program's own changes at once, and another program's once the folder's
// time has moved (at the latest after a coarse clock's step), and are always
// the names a fresh look at the folder gives.
TEST_F(DosHostileTest, KeptFolderNamesAreTheNamesAFreshLookGives) {
    dir.write("G/averylongname.txt", "a");
    dir.write("G/KEEP.DAT", "k");
    boot();
    // What a fresh look at the folder shows, in the order of a search.
    auto fresh = [&] {
        HostFolderFs folder(dir.path() / "G", true);
        NameTable table(folder.list(*folder.root()));
        std::vector<std::string> names;
        for (const NameTable::Item* item : table.sorted()) names.push_back(item->dos);
        return names;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool by_others;
    } steps[] = {
        {"a file made", [] { dos_fclose(dos_fopen("G\\NEW.DAT", "wb")); }, false},
        {"an alias's own name taken", [] { dos_fclose(dos_fopen("G\\AVERYL~2.TXT", "wb")); }, false},
        {"a long name added by another program", [&] { dir.write("G/averylongname2.txt", "b"); }, true},
        {"a file renamed", [] { dos_rename("G\\NEW.DAT", "G\\REN.DAT"); }, false},
        {"a file replaced by a rename", [] { dos_rename("G\\REN.DAT", "G\\KEEP.DAT"); }, false},
        {"a folder made", [] { dos_mkdir("G\\SUB"); }, false},
        {"a file removed by another program", [&] { fs::remove(dir.path() / "G" / "averylongname.txt"); }, true},
        {"a file removed", [] { dos_remove("G\\AVERYL~2.TXT"); }, false},
        {"a second spelling added by another program", [&] { dir.write("G/keep.dat", "second"); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The program's own changes get no pause, since they must show in the very next search;
        // only a change made behind the machine's back may take until the folder's time has moved.
        s.change();
        // Past any step of the file system's clock.
        if (s.by_others) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> kept = search("G\\*.*");
        std::vector<std::string> seen = fresh();
        EXPECT_EQ(kept, seen);
    }
    EXPECT_EQ(search("G\\*.*"), (std::vector<std::string>{"AVERYL~1.TXT", "KEEP.DAT", "KEEP~1.DAT", "SUB"}));
    EXPECT_EQ(contents("G\\KEEP~1.DAT"), "second");
}

namespace {
// The host folder, counting how often a folder is read.
class CountingFs : public HostFolderFs {
public:
    using HostFolderFs::HostFolderFs;
    // Counts and then passes the call on unchanged, so the machine sees the ordinary host folder
    // and the test can tell a kept answer from a fresh reading.
    std::vector<FsEntry> list(const FsFolder& folder) override {
        ++listings;
        return HostFolderFs::list(folder);
    }
    int listings = 0;
};
}  // namespace

TEST_F(DosHostileTest, AFolderIsReadAgainOnlyWhenItsTimeMoves) {
    for (int n = 0; n < 50; ++n) dir.write(numbered("G/F", n, ".DAT"), "x");
    auto counting = std::make_shared<CountingFs>(dir.path(), false);
    cfg.drives['D'].file_system = counting;
    boot();
    ASSERT_EQ(contents("G\\F1.DAT"), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past any step of the clock
    ASSERT_EQ(contents("G\\F2.DAT"), "x");
    int settled = counting->listings;
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(contents(numbered("G\\F", n, ".DAT").c_str()), "x");
        EXPECT_EQ(dos_fopen("G\\NONE.DAT", "rb"), nullptr);
    }
    EXPECT_EQ(search("G\\*.*").size(), 50u);
    EXPECT_EQ(counting->listings, settled) << "nothing changed: nothing read again";
    dir.write("G/LATE.DAT", "late");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(contents("G\\LATE.DAT"), "late");
    EXPECT_EQ(counting->listings, settled + 1) << "another program's file: the folder read once more";
}

TEST_F(DosHostileTest, ManyFoldersEnteredKeepFewHostDescriptors) {
    // More folders than the process may hold open.
    constexpr int kFolders = 700;
    // Each file holds its own folder's number, so a lookup that ended in the wrong folder would be
    // noticed as well as one that failed.
    for (int n = 0; n < kFolders; ++n) dir.write(numbered("D", n, "/F.TXT"), std::to_string(n));
    struct rlimit old {};
    getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 700 folders do
    // not fit into 512 descriptors: keeping one open for each folder entered would make later
    // opens fail.
    low.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    boot();
    int read_back = 0;
    for (int n = 0; n < kFolders; ++n) {
        std::string name = numbered("D", n, "\\F.TXT");
        if (contents(name.c_str()) == std::to_string(n)) ++read_back;
    }
    // D0 was entered first, and its descriptor may have been given up since; the folder must still
    // be found again.
    bool first_again = contents("D0\\F.TXT") == "0";
    machine.reset();
    // The limit holds for the whole process, so it is restored for the tests that follow. The
    // results were put into variables and are compared after that.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(read_back, kFolders);
    EXPECT_TRUE(first_again);
}
