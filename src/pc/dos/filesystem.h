// A DOS drive is a file system behind this one interface: a host folder
// (host_folder.h) or a disc's data track. The DOS layer above it owns all
// that is DOS: paths and the current directory, 8.3 names, the aliases of
// long names and each folder's table of them, wildcards, attributes, devices,
// buffering and handles. A file system only answers in its own names.
//
// The contract, for every kind:
// - Names are the file system's own, in UTF-8: a host name, or a disc's
//   primary volume name without its ";1" version. The DOS layer gives each
//   entry its DOS name or alias (names.h), the same scheme on every kind.
//   "." and ".." are never entries.
// - A folder is reached from the root, one name at a time, through
//   `open_folder`; the handle stays valid as long as it is held. Handing out
//   the same handle for the same folder again lets the DOS layer keep that
//   folder's name table (it lives on the handle).
// - `stamp` tells whether a folder's entries may have changed since an
//   earlier stamp: equal stamps mean the same entries (see FolderStamp). A
//   kind whose folders never change returns the same stamp every time.
// - Every call answers promptly: work that grows with a folder or with a
//   chain of links calls `keep_going()` now and then, which ends the program
//   when the host asks it to (it throws through the kind; hold resources in
//   objects that free themselves).
// - A read-only kind answers every writing call (open for writing, create,
//   make_folder, rename, remove) with DosError::WriteProtect, and shows its
//   files read-only (FsStat::read_only).
// - Errors are the DOS errors the call should report: FileNotFound when the
//   name is not there, AccessDenied when it is there but cannot be used that
//   way (a folder opened as a file, an entry DOS cannot see, a host refusal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc {

class NameTable;

// Why a DOS call failed, named as DOS reports it.
enum class DosError : uint16_t {
    None = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    InvalidDrive = 15,
    WriteProtect = 19,
    ReadFault = 30,
};

// What an entry is to DOS.
enum class FsKind : uint8_t {
    File,    // a file DOS may open
    Folder,  // a folder DOS may enter
    Hidden,  // there, but nothing DOS may list, open or replace: a FIFO, a
             // device node, a link that dangles, loops or leads out
};

struct FsEntry {
    std::string name;  // the file system's own name, UTF-8
    FsKind kind = FsKind::File;
    // Reached through a link whose target may change without the folder
    // changing: a folder holding such entries is listed again at each use.
    bool through_link = false;
    // A name no DOS name reaches and none stands for (a disc's name longer
    // than 8.3): searches list it as it is, cut to nothing past the twelve
    // characters a search block holds, as a DOS CD driver lists it.
    bool listed_as_is = false;
};

struct FsStat {
    FsKind kind = FsKind::File;
    uint64_t size = 0;       // of a file; 0 for a folder
    int64_t mtime = 0;       // last change, seconds since 1970-01-01 UTC
    bool read_only = false;  // shown with the DOS read-only attribute
    bool hidden = false;     // the DOS hidden attribute: found only by searches that ask for it
    // `mtime` holds the date and time as the medium records them, read as
    // UTC: DOS shows them as they are, not moved into the host's zone (a
    // disc's times, whatever zone they were recorded in).
    bool recorded_time = false;
    // What makes it one of a kind where the kind can tell (a host file's
    // device and inode): two names with the same nonzero identity lead to
    // one and the same file or folder. 0, 0 where the kind cannot tell.
    uint64_t device = 0, inode = 0;
};

// What a folder's entries depend on. A later stamp with the same `time`
// means the same entries, with one exception the DOS layer handles: a stamp
// that is not `settled` was taken so soon after the folder's last change
// that another change may still come with the same time (a file system that
// counts time in coarse steps). Such a table is read once more when a later
// stamp is settled. A kind whose folders never change: time 0, settled.
struct FolderStamp {
    int64_t time = 0;  // the folder's modification time, ns since 1970
    bool settled = true;
    bool operator==(const FolderStamp&) const = default;
};

// An open folder of a file system. The DOS layer keeps the folder's name
// table on it.
class FsFolder {
public:
    virtual ~FsFolder() = default;
    std::shared_ptr<NameTable> names;  // the DOS layer's, never the kind's
};
using FsFolderPtr = std::shared_ptr<FsFolder>;

// How a file is opened.
struct FsOpenMode {
    bool read = false;
    bool write = false;
    bool append = false;    // every write goes to the end
    bool truncate = false;  // emptied first
    bool create = false;    // a new file: refused when the name is there in any form
};

// An open file. Reads and writes go on from its position, as a host file's.
class FsFile {
public:
    virtual ~FsFile() = default;  // closes the file
    // Up to `n` bytes at the position into `buf`: how many (0 at the end), -1
    // on a read error. Fewer than `n` only at the end or on an error.
    virtual int64_t read(void* buf, size_t n) = 0;
    // `n` bytes at the position (at the end for a file opened to append):
    // how many were taken (all unless the disk is full), -1 on an error.
    virtual int64_t write(const void* buf, size_t n) = 0;
    // Moves the position as lseek does (whence 0, 1, 2): the new position,
    // -1 when refused.
    virtual int64_t seek(int64_t offset, int whence) = 0;
    // The file's size now, -1 on an error.
    virtual int64_t size() = 0;
    // Whether the file's size or modification time now differ from when it
    // was opened: another program changed it meanwhile.
    virtual bool changed() { return false; }
    // Ends the file's use: false when something written did not reach it.
    virtual bool close() = 0;

    int64_t size_at_open = 0;  // set by the kind when it opens the file
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The folder every path starts from; null when it cannot be opened.
    virtual FsFolderPtr root() = 0;
    // The folder `name` of `parent`; null (with the error) when there is no
    // such folder DOS may enter.
    virtual FsFolderPtr open_folder(const FsFolder& parent, const std::string& name, DosError* error) = 0;
    virtual FolderStamp stamp(const FsFolder& folder) = 0;
    // Every entry of the folder, each name once, in any order. Take the stamp
    // before listing: a change during the listing then shows in the next one.
    virtual std::vector<FsEntry> list(const FsFolder& folder) = 0;
    // What `name` in `folder` is now (the folder itself for an empty name);
    // empty when it is not there.
    virtual std::optional<FsStat> stat(const FsFolder& folder, const std::string& name) = 0;
    virtual std::unique_ptr<FsFile> open(const FsFolder& folder, const std::string& name, FsOpenMode mode,
                                         DosError* error) = 0;

    // The writing calls. DosError::None on success.
    virtual DosError make_folder(const FsFolder& folder, const std::string& name) = 0;
    // Renames a file, replacing a file of the new name in one step.
    virtual DosError rename(const FsFolder& from, const std::string& from_name, const FsFolder& to,
                            const std::string& to_name) = 0;
    virtual DosError remove(const FsFolder& folder, const std::string& name) = 0;

    // Free and total bytes of the medium, for DOS's free-space call.
    struct Space {
        uint64_t free = 0, total = 0;
    };
    virtual Space space() = 0;
    virtual bool read_only() const = 0;

    // Where `name` in `folder` (the folder itself when `name` is empty) is on
    // the host, for kinds whose files are host files; empty otherwise.
    virtual std::optional<std::filesystem::path> host_path(const FsFolder&, const std::string& /*name*/) {
        return std::nullopt;
    }

    // Set by the DOS layer: ends the program when the host asked it to.
    std::function<void()> stop_check;

protected:
    void keep_going() const {
        if (stop_check) stop_check();
    }
};

}  // namespace pc
