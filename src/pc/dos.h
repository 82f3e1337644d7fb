// DOS: drive letters mapped to file systems (a host folder, a disc), files
// opened by DOS paths that never leave their drive, DOS devices, console
// output, the key services and program exit. The parts are in dos/: the
// drive interface (filesystem.h), the host folder (host_folder.h), names and
// aliases (names.h); drives and paths, files, and the INT 21h services.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/filesystem.h"
#include "pc/dos/names.h"
#include "pc/pc.h"

namespace pc {

class Machine;
struct Regs;

struct DosFile {
    std::unique_ptr<FsFile> file;  // none for a device
    DosDevice device = DosDevice::None;
    bool text = false;  // CR LF <-> LF, Ctrl-Z ends reading
    bool can_read = false;
    bool can_write = false;
    bool append = false;  // writes go to the end
    bool eof = false;
    bool error = false;
    // Opened to read only: the file must stay as it was when opened, and a
    // read that ends before its size then, or finds it changed, fails.
    bool watched = false;
    int pushback = -1;  // one byte read ahead in text mode
    char drive = 0;     // the drive the file lives on
    int64_t pos = 0;    // the file's own position (behind the read-ahead), -1 when unknown
    // Read-ahead: bytes [rpos, rlen) of rdata (inside rbuf, aligned) come
    // next, and the file's position stands behind them. Large reads into a
    // buffer that lines up with the file go straight from the file into the
    // program's memory.
    std::unique_ptr<uint8_t[]> rbuf;  // taken on the first read
    uint8_t* rdata = nullptr;
    size_t rpos = 0, rlen = 0;
    size_t ahead = 0;     // bytes the next refill asks for
    bool at_end = false;  // a watched file's end is reached and checked
    // Small writes gathered for the host: wlen bytes at wdata, inside wbuf.
    std::unique_ptr<uint8_t[]> wbuf;
    uint8_t* wdata = nullptr;
    size_t wlen = 0;
};

class Dos {
public:
    explicit Dos(Machine& m);
    ~Dos();

    // ---- drives and paths
    bool drive_mapped(char letter) const;
    char current_drive() const { return current_drive_; }
    bool set_current_drive(char letter);
    // Current directory of a drive, without drive and leading backslash ("GAME\RES").
    std::string current_dir(char letter) const;
    bool set_current_dir(const std::string& dos_path);
    // Resolves a DOS path to a host path inside its drive's folder. With
    // `must_exist` false the last component may be missing (it is then named
    // in upper case, as DOS stores names). Empty on failure, with the reason,
    // and for drives whose files are no host files.
    std::optional<std::filesystem::path> resolve(const std::string& dos_path, bool must_exist,
                                                 DosError* error = nullptr);
    // Whether two DOS paths lead to one and the same file or folder, whatever
    // drives and names they take to get there; false when either is missing.
    bool same_file(const std::string& a, const std::string& b);

    // ---- files
    DosFile* open(const char* name, const char* mode);
    size_t read(void* buf, size_t size, size_t count, DosFile* f);
    size_t write(const void* buf, size_t size, size_t count, DosFile* f);
    int seek(DosFile* f, long offset, int whence);
    long tell(DosFile* f);
    long length(DosFile* f);
    int getc(DosFile* f);
    int close(DosFile* f);
    size_t open_files() const { return files_.size(); }
    // The first `n` bytes (fewer in a shorter file) of the file a DOS path
    // names, on a drive of any kind, for the host once the program has
    // ended: no program runs meanwhile and no handle is taken. Empty when
    // DOS would not open the file.
    std::optional<std::string> file_head(const std::string& dos_path, size_t n);
    DosError last_error() const { return last_error_; }

    // ---- directories
    int find_first(const std::string& pattern, int attrib, ffblk* block);
    int find_next(ffblk* block);
    int make_dir(const std::string& path);
    // Renames a file within its drive, replacing a file of the new name;
    // removes a file. Directories are refused. 0 on success, -1 on failure.
    int rename_file(const std::string& from, const std::string& to);
    int remove_file(const std::string& name);
    // Free space as DOS 5 reports it (at most 65535 clusters of 32 KB), or
    // the size the machine was configured with. False for an unknown drive.
    struct DiskFree {
        uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
    };
    bool disk_free(char letter, DiskFree& out) const;
    std::string cwd_path() const;  // "C:\DIR"
    bool read_only(char letter) const;

    // The DOS name (code page 437) under which a file or folder `host_name`
    // of `host_folder` shows when that folder is a drive's root: its own name
    // in upper case when it is a DOS name, else its alias ("VERYLO~1.FLI").
    // Empty when DOS cannot see it (a link leading out, a FIFO, a device).
    static std::optional<std::string> dos_name_of(const std::filesystem::path& host_folder,
                                                  const std::string& host_name);

    // ---- console (code page 437 in, UTF-8 out to the front end)
    void console_write(std::string_view cp437);
    // Whether the console's last output ended its line (or there was none).
    bool console_at_line_start() const { return console_line_start_; }

    // ---- exit
    int add_atexit(void (*fn)());
    [[noreturn]] void exit(int status);

    // INT 21h.
    void int21(Regs& r);

    // One entry of a folder as DOS sees it.
    struct Entry {
        std::string host;  // the file system's name (UTF-8 as a rule)
        std::string dos;   // its DOS name or alias (code page 437)
        bool dir = false;
        uint64_t size = 0;
    };

private:
    // The free space configured for a drive in MB; none for the host's.
    std::optional<uint32_t> configured_free_mb(char letter) const;
    struct Split {
        char drive;
        std::vector<std::string> parts;  // from the root of the drive
    };
    std::optional<Split> split(const std::string& dos_path, DosError* error) const;

    struct Drive {
        std::shared_ptr<FileSystem> fs;
        FsFolderPtr root;
    };
    // Where a DOS path leads: the folder that holds its last component and
    // that component's name there. The root itself has an empty name; a
    // device has none.
    struct Place {
        Drive* drive = nullptr;
        char letter = 0;
        FsFolderPtr folder;
        std::string name;
        bool exists = false;
        bool dir = false;
        DosDevice device = DosDevice::None;
        // The entry in its folder's table, while that stands.
        std::shared_ptr<NameTable> table;
        const NameTable::Item* item = nullptr;
        bool is_root() const { return exists && name.empty() && device == DosDevice::None; }
    };
    std::optional<Place> locate(const std::string& dos_path, bool must_exist, DosError* error);
    FsFolderPtr folder_of(const Place& place, DosError* error = nullptr);
    NameTable& names(Drive& drive, FsFolder& folder);
    // Each DOS call sees its folders as they were when it first looked: a
    // table checked once in a call is not checked again in it.
    void begin_call() { ++call_; }
    static FsFolderPtr enter(Drive& drive, FsFolder& parent, const NameTable& table, const NameTable::Item& item,
                             DosError* error);
    static void added(Drive& drive, FsFolder& folder, const std::string& name, FsKind kind);
    static void removed(Drive& drive, FsFolder& folder, const std::string& name);

    void sync_read_ahead(DosFile* f);
    bool flush(DosFile* f);
    bool fill(DosFile* f, const void* to);
    int64_t take(DosFile* f, uint8_t* to, size_t n);
    void reached_end(DosFile* f);
    size_t put(DosFile* f, const uint8_t* p, size_t n);
    size_t write_out(DosFile* f, const uint8_t* p, size_t n);
    int next_byte(DosFile* f);
    std::unique_ptr<uint8_t[]> take_buffer();
    void release(DosFile* f);

    Machine& m_;
    std::map<char, Drive> drives_;
    std::map<char, std::string> cwd_;
    // Bytes written to drives whose free space is configured: the disk is
    // full once they reach it.
    std::map<char, uint64_t> written_;
    char current_drive_ = 'C';
    std::vector<DosFile*> files_;
    // Read-ahead and write-behind buffers of closed files, for the next ones:
    // a copy of many files then allocates (and faults in) none.
    std::vector<std::unique_ptr<uint8_t[]>> spare_buffers_;
    std::vector<void (*)()> atexit_;
    DosError last_error_ = DosError::None;
    bool exiting_ = false;
    bool console_line_start_ = true;
    struct Search {
        std::vector<ffblk> found;
        size_t next = 0;
    };
    std::map<uint32_t, Search> searches_;
    uint32_t next_search_ = 1;
    uint32_t dta_ = 0;       // disk transfer area for INT 21h 4Eh/4Fh (physical address)
    int pending_scan_ = -1;  // second half of an extended key for function 08h
    uint64_t call_ = 0;      // the DOS call under way
};

}  // namespace pc
