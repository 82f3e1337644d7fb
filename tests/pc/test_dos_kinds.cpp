// A drive of another kind than a host folder, through the drive interface:
// the same DOS names and aliases, the same calls, and a read-only medium's
// refusals.
#include <cstring>
#include <map>

#include "pc/dos.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;
namespace fs = std::filesystem;

namespace {

// A read-only file system held in memory: paths of its files ("A/B.TXT")
// with their bytes; folders are made by the paths.
class MemoryFs : public FileSystem {
public:
    explicit MemoryFs(std::map<std::string, std::string> files) : files_(std::move(files)) {}

    // The handle carries nothing but its path, and path_of() casts any FsFolder to this type
    // unchecked. Only handles that folder() made may therefore be passed to the methods of this
    // file system.
    struct Folder : FsFolder {
        std::string path;  // "" for the root, else "A/B"
    };
    FsFolderPtr root() override { return folder(""); }
    // The path is judged by kind(), so a name that belongs to a file gives PathNotFound just as an
    // unknown one does. The caller may pass a null error here.
    FsFolderPtr open_folder(const FsFolder& parent, const std::string& name, DosError* error) override {
        std::string p = join(path_of(parent), name);
        if (kind(p) == FsKind::Folder) return folder(p);
        if (error) *error = DosError::PathNotFound;
        return nullptr;
    }
    // The same empty stamp every time tells a caller that the folder has not changed, which holds
    // because no method alters files_.
    FolderStamp stamp(const FsFolder&) override { return {}; }
    // Folders are not stored, so the direct children are cut out of the full paths. For the root
    // the prefix is empty and "GRF/KU.DAX" yields the folder "GRF"; for "GRF" the prefix is "GRF/"
    // and the same path yields the file "KU.DAX". The map merges the many paths that share one
    // folder and leaves the names sorted.
    std::vector<FsEntry> list(const FsFolder& f) override {
        ++listings;
        std::string prefix = path_of(f).empty() ? "" : path_of(f) + "/";
        std::map<std::string, FsKind> seen;
        for (auto& [path, bytes] : files_) {
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            std::string rest = path.substr(prefix.size());
            size_t slash = rest.find('/');
            // Without a slash the count is npos, and substr then takes the whole rest.
            seen[rest.substr(0, slash)] = slash == std::string::npos ? FsKind::File : FsKind::Folder;
        }
        std::vector<FsEntry> out;
        for (auto& [name, k] : seen) out.push_back({name, k, false});
        return out;
    }
    std::optional<FsStat> stat(const FsFolder& f, const std::string& name) override {
        std::string p = join(path_of(f), name);
        auto k = kind(p);
        if (!k) return std::nullopt;
        FsStat s;
        s.kind = *k;
        // at() cannot throw here, since kind() answers File only for a key of files_.
        s.size = *k == FsKind::File ? files_.at(p).size() : 0;
        s.mtime = kTime;
        s.read_only = true;
        return s;
    }
    // The mode is checked before the name, so creating a file that does not exist reports
    // WriteProtect and not FileNotFound. The error pointer must not be null on either refusal.
    std::unique_ptr<FsFile> open(const FsFolder& f, const std::string& name, FsOpenMode mode,
                                 DosError* error) override {
        if (mode.write || mode.create || mode.append || mode.truncate) {
            *error = DosError::WriteProtect;
            return nullptr;
        }
        auto it = files_.find(join(path_of(f), name));
        if (it == files_.end()) {
            *error = DosError::FileNotFound;
            return nullptr;
        }
        return std::make_unique<File>(it->second);
    }
    DosError make_folder(const FsFolder&, const std::string&) override { return DosError::WriteProtect; }
    DosError rename(const FsFolder&, const std::string&, const FsFolder&, const std::string&) override {
        return DosError::WriteProtect;
    }
    DosError remove(const FsFolder&, const std::string&) override { return DosError::WriteProtect; }
    Space space() override { return {0, 650u << 20}; }
    bool read_only() const override { return true; }

    static constexpr int64_t kTime = 820454400 + 3600 * 12;  // 1996-01-01 12:00 UTC
    int listings = 0;

private:
    // An open file borrows its bytes from the map entry and has a position of its own, so several
    // can read one entry independently. The file system must outlive them.
    class File : public FsFile {
    public:
        explicit File(const std::string& bytes) : bytes_(bytes) { size_at_open = int64_t(bytes.size()); }
        // A read is cut to what is left: asking for 16 bytes of an 8 byte file gives 8, and the
        // next read gives 0. The comparison comes first because a seek may have put pos_ past the
        // end, where the unsigned subtraction would wrap.
        int64_t read(void* buf, size_t n) override {
            size_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
            n = std::min(n, left);
            std::memcpy(buf, bytes_.data() + pos_, n);
            pos_ += n;
            return int64_t(n);
        }
        int64_t write(const void*, size_t) override { return -1; }
        // A whence other than 1 or 2 counts from the start. A target before the start is refused
        // and leaves the position as it was; one past the end is accepted.
        int64_t seek(int64_t offset, int whence) override {
            int64_t base = whence == 1 ? int64_t(pos_) : whence == 2 ? int64_t(bytes_.size()) : 0;
            if (base + offset < 0) return -1;
            pos_ = size_t(base + offset);
            return int64_t(pos_);
        }
        int64_t size() override { return int64_t(bytes_.size()); }
        bool close() override { return true; }

    private:
        const std::string& bytes_;
        size_t pos_ = 0;
    };

    // The root's path is empty and must add no slash, or the result would not match the keys of
    // files_.
    static std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }
    static const std::string& path_of(const FsFolder& f) { return static_cast<const Folder&>(f).path; }
    // A folder exists when some file's path begins with its name and a slash. Since the map is
    // sorted, checking the first key not below "GRF/" is enough: here that is "GRF/KU.DAX". The
    // slash keeps a name that merely starts alike from matching. The comparison is exact in case.
    std::optional<FsKind> kind(const std::string& p) const {
        if (p.empty() || files_.count(p)) return p.empty() ? FsKind::Folder : FsKind::File;
        auto it = files_.lower_bound(p + "/");
        if (it != files_.end() && it->first.compare(0, p.size() + 1, p + "/") == 0) return FsKind::Folder;
        return std::nullopt;
    }
    // The same handle for the same folder, so that its name table stays.
    FsFolderPtr folder(const std::string& p) {
        auto& f = folders_[p];
        if (!f) {
            auto made = std::make_shared<Folder>();
            made->path = p;
            f = made;
        }
        return f;
    }

    std::map<std::string, std::string> files_;
    std::map<std::string, FsFolderPtr> folders_;
};

// The two long names in GRF agree in their first six letters apart from case, so their aliases
// need the numbers ~1 and ~2. "Sub Folder" needs an alias for its length and its space, and
// AKT1.FLI has a size that does not fit 16 bits.
const std::map<std::string, std::string> kDisc = {
    {"INSTALL.EXE", "MZ"},
    {"GRF/KU.DAX", "picture"},
    {"GRF/My Long Picture.dax", "long one"},
    {"GRF/my long picture 2.dax", "long two"},
    {"ANI/AKT1.FLI", std::string(100000, 'f')},
    {"ANI/Sub Folder/deep.txt", "deep"},
};

std::vector<std::string> search(const char* pattern, int attrib = kAttrDirectory) {
    std::vector<std::string> names;
    ffblk f{};
    // The search state lives in f, so each dos_findnext must get the block that dos_findfirst
    // filled.
    for (int r = dos_findfirst(pattern, &f, attrib); r == 0; r = dos_findnext(&f)) names.push_back(f.ff_name);
    return names;
}

}  // namespace

class DosKindsTest : public MachineTest {};

TEST_F(DosKindsTest, AnotherKindShowsTheSameNamesAsAHostFolderWithTheSameFiles) {
    for (auto& [path, bytes] : kDisc) dir.write(path, bytes);
    auto disc = std::make_shared<MemoryFs>(kDisc);
    // The drive has to be in the configuration before boot() makes the machine.
    cfg.drives['E'].file_system = disc;
    boot();
    for (const char* pattern : {"\\*.*", "GRF\\*.*", "ANI\\*.*", "ANI\\SUBFOL~1\\*.*", "GRF\\MYLONG~?.DAX"}) {
        std::string on_e = std::string("E:") + pattern, on_d = std::string("D:") + pattern;
        EXPECT_EQ(search(on_e.c_str()), search(on_d.c_str())) << pattern;
    }
    EXPECT_EQ(search("E:\\GRF\\*.*"), (std::vector<std::string>{"KU.DAX", "MYLONG~1.DAX", "MYLONG~2.DAX"}));
    ffblk f{};
    ASSERT_EQ(dos_findfirst("E:\\ANI\\AKT1.FLI", &f, 0), 0);
    EXPECT_EQ(f.ff_fsize, 100000u);
    // 0x21 is the archive bit 0x20 together with the read-only bit 0x01.
    EXPECT_EQ(f.ff_attrib, 0x21) << "a read-only medium's files are read-only";
    // The top seven bits of a DOS date hold the years since 1980, so 1996 gives 16.
    EXPECT_EQ(f.ff_fdate >> 9, 16) << "1996";
    // The four are the root, GRF, ANI and ANI/Sub Folder. The later searches go through the same
    // folders again and must not raise the count.
    EXPECT_EQ(disc->listings, 4) << "each folder listed once, its names kept";
}

TEST_F(DosKindsTest, FilesOpenReadAndSeekAndEveryChangeIsWriteProtected) {
    cfg.drives['E'].file_system = std::make_shared<MemoryFs>(kDisc);
    cfg.start_drive = 'E';
    boot();
    ASSERT_EQ(dos_chdir("E:\\ANI\\SUBFOL~1"), 0);
    // From ANI\SUBFOL~1 the two steps up reach the root. The alias is given in lower case and must
    // still find the long name.
    DosFile* f = dos_fopen("..\\..\\GRF\\mylong~2.dax", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(dos_fread(buf, 1, sizeof buf, f), 8u);
    EXPECT_STREQ(buf, "long two");
    // Offset 5 in "long two" is the 't'; reading it moves the position to 6.
    EXPECT_EQ(dos_fseek(f, 5, 0), 0);
    EXPECT_EQ(dos_fgetc(f), 't');
    EXPECT_EQ(dos_ftell(f), 6);
    EXPECT_EQ(dos_ferror(f), 0);
    EXPECT_EQ(dos_fclose(f), 0);
    f = dos_fopen("deep.txt", "r");
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    // The failed opens are turned into -1 so that all six calls can be checked alike. The lambdas
    // capture nothing, which lets them be plain function pointers.
    struct Case {
        const char* what;
        int (*call)();
    } cases[] = {
        {"create", [] { return dos_fopen("E:\\NEW.DAT", "wb") ? 0 : -1; }},
        {"replace", [] { return dos_fopen("E:\\GRF\\KU.DAX", "wb") ? 0 : -1; }},
        {"update", [] { return dos_fopen("E:\\GRF\\KU.DAX", "r+b") ? 0 : -1; }},
        {"mkdir", [] { return dos_mkdir("E:\\NEWDIR"); }},
        {"rename", [] { return dos_rename("E:\\GRF\\KU.DAX", "E:\\GRF\\X.DAX"); }},
        {"remove", [] { return dos_remove("E:\\GRF\\KU.DAX"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(machine->dos().last_error(), DosError::WriteProtect) << c.what;
    }
    // A missing file opened for reading gets its own error, so the WriteProtect left by the cases
    // above is replaced.
    EXPECT_EQ(dos_fopen("E:\\GRF\\NONE.DAX", "rb"), nullptr);
    EXPECT_EQ(machine->dos().last_error(), DosError::FileNotFound);
    EXPECT_FALSE(machine->dos().resolve("E:\\GRF\\KU.DAX", true)) << "no host file behind it";
    // The two spellings differ in case and in a detour through ANI, yet name one file.
    EXPECT_TRUE(machine->dos().same_file("E:\\GRF\\KU.DAX", "E:\\ANI\\..\\GRF\\ku.dax"));
    EXPECT_FALSE(machine->dos().same_file("E:\\GRF\\KU.DAX", "E:\\INSTALL.EXE"));
}
