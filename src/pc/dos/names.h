// DOS names: 8.3 names and their upper case, wildcards, device names, and the
// one alias scheme every kind of drive shares, kept per folder in a table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/dos/filesystem.h"

namespace pc {

// What a DOS name stands for besides files: the character devices.
enum class DosDevice : uint8_t { None, Nul, Con, Other };

// DOS wildcard matching of an 8.3 name ('*' fills its part with '?'). A
// pattern with a second dot matches nothing, as DOS refuses it.
bool match_83(const std::string& pattern, const std::string& name);
// True for a valid DOS 8.3 name component (after upper-casing).
bool valid_83_name(const std::string& name);
// Upper-cases and truncates a name to DOS's 8.3 form; empty when it holds
// characters DOS does not allow.
std::string to_83_name(const std::string& name);
// Upper case as DOS's country table for code page 437 has it ('\x84' ä -> '\x8E' Ä,
// '\x82' é -> 'E').
std::string dos_upper(std::string cp437);
// The device a DOS name stands for (CON, NUL, PRN, AUX, COM1-4, LPT1-3,
// CLOCK$, with any extension); None for a file name.
DosDevice device_of(const std::string& dos_name);
// The DOS name (code page 437) a file system's name (UTF-8) is, or empty
// when it is none: characters outside code page 437 or DOS's set, not 8.3,
// a device's name.
std::string own_dos_name(const std::string& name);

// One folder's entries under their DOS names. A name that is a DOS name
// keeps it (one entry per name: the upper-case spelling, else the first in
// byte order); every other entry gets an alias of the usual scheme,
// NAME~N.EXT, handed out in the byte order of the names, so that the same
// folder gives the same aliases every time. Entries DOS cannot see take no
// name but make their own DOS name refused.
//
// Changes the DOS layer makes itself (`add`, `erase`) keep the table current
// without reading the folder again; aliases are worked out only when a name
// with '~' is looked up or the folder is listed, as only then can an alias
// be asked for.
class NameTable {
public:
    struct Item {
        std::string name;  // the file system's
        FsKind kind = FsKind::File;
        std::string own;            // its own DOS name, or empty
        bool spelt_as_dos = false;  // the name is its own DOS name, as DOS spells it
        bool through_link = false;
        std::string dos;  // its DOS name, once aliases are worked out
        // The folder it is, once entered, while the file system keeps it
        // (each holds a host descriptor, and the file system keeps few): the
        // same for as long as the table stands for the folder as it is.
        mutable std::weak_ptr<FsFolder> folder;
    };

    explicit NameTable(const std::vector<FsEntry>& entries);

    // The entry shown under `dos`, null when none. `hidden` tells whether an
    // entry DOS cannot see holds that name.
    const Item* find(const std::string& dos, bool* hidden = nullptr);
    // Every entry DOS sees, in the order of their DOS names.
    const std::vector<const Item*>& sorted();
    size_t size() const { return items_.size(); }

    void add(const std::string& name, FsKind kind, bool through_link = false);
    void erase(const std::string& name);

    // Entries listed under their own names as they are (FsEntry::listed_as_is),
    // in byte order: no lookup finds them.
    const std::vector<std::string>& listed_as_is() const { return listed_as_is_; }

    // What the folder was when the table was read or last changed.
    FolderStamp stamp;
    // Read again at each use: some entry's target may change unseen.
    bool volatile_entries = false;
    uint64_t checked_in = 0;  // the DOS call that last checked it against the folder

private:
    void work_out_aliases();
    const Item* owner(const std::string& own) const;

    std::vector<std::string> listed_as_is_;
    std::map<std::string, Item> items_;  // by the file system's name, in byte order
    // Own DOS name -> the entries that have it (usually one).
    std::unordered_map<std::string, std::vector<const Item*>> own_;
    std::unordered_map<std::string, int> hidden_;  // own DOS names of hidden entries
    bool aliases_ = false;
    std::map<std::string, const Item*> by_dos_;
    std::vector<const Item*> sorted_;
};

}  // namespace pc
