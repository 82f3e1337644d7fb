// Drives and DOS paths: the current drive and directories, the way from a
// DOS path to a folder and a name in it through each folder's name table,
// directory searches, and the calls that change folders.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/disc/iso_fs.h"
#include "pc/dos/host_folder.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

// The cast matters for code page 437 letters: toupper is undefined for the negative values a
// signed char gives for bytes above 127.
char upper_letter(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// A time as DOS keeps it in a directory entry: local time, from 1980 on;
// a time `as_recorded` is shown as it is.
void dos_time(int64_t t, bool as_recorded, uint16_t& time, uint16_t& date) {
    // gmtime_r applies no time zone, so a recorded time comes out with the very hours that were
    // stored, while localtime_r shifts a host time into the local zone.
    time_t tt = time_t(t);
    struct tm lt {};
    // A failed conversion shares the branch for early dates. tm_year counts from 1900, so 80
    // stands for 1980, the first year the format can hold.
    if (!(as_recorded ? gmtime_r(&tt, &lt) : localtime_r(&tt, &lt)) || lt.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    // The year has seven bits, so 2107 is the last one. Later times stick at its final moment
    // instead of wrapping round to 1980; the 29 means 58 seconds, as seconds are kept halved.
    if (lt.tm_year > 80 + 127) {
        time = uint16_t((23 << 11) | (59 << 5) | 29);
        date = uint16_t((127 << 9) | (12 << 5) | 31);
        return;
    }
    // Hours sit from bit 11, minutes from bit 5, and seconds are halved to fit five bits. 13:45:30
    // gives 26624 + 1440 + 15 = 0x6DAF, and 1995-03-14 gives 7680 + 96 + 14 = 0x1E6E in the date
    // below.
    time = uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    date = uint16_t(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

}  // namespace

// Maps the drives first, then opens their roots, then picks the current drive and directory. The
// order counts, since set_current_dir at the end walks a path through drives_, their roots and
// cwd_.
Dos::Dos(Machine& m) : m_(m) {
    auto stop = [&m] { m.host_stop_point(); };
    // Each letter once: its file system, else its folder, else the files
    // of the disc in its CD drive.
    for (const auto& [letter, spec] : m_.config().drives) {
        // An entry with neither a file system nor a folder adds nothing to drives_, so its letter
        // is still free for a CD drive in the next loop.
        char l = upper_letter(letter);
        if (spec.file_system) drives_[l].fs = spec.file_system;
        else if (!spec.folder.empty()) drives_[l].fs = std::make_shared<HostFolderFs>(spec.folder, spec.read_only);
    }
    for (const CdDriveConfig& cd : m_.config().cd_drives) {
        // Drive number 3 becomes D. The letter is used only once the number is known to be below
        // 26, and the address comparison needs cd to be a reference into the configuration, not a
        // copy.
        char l = char('A' + cd.drive_number);
        if (cd.drive_number < 26 && !drives_.count(l) && disc_drive_at(m_.config(), l) == &cd)
            drives_[l].fs = std::make_shared<disc::IsoFs>(cd.disc->files);
    }
    // The stop check is in place before root() runs. A drive whose root comes back null stays
    // mapped, and locate then answers PathNotFound for paths on it. The empty directory string
    // stands for the root.
    for (auto& [l, drive] : drives_) {
        drive.fs->stop_check = stop;
        drive.root = drive.fs->root();
        cwd_[l] = "";
    }
    char start = upper_letter(m_.config().start_drive);
    // An unmapped start drive gives way to the lowest mapped letter. With no drives at all the
    // letter stays C, and split refuses paths on it with InvalidDrive.
    if (drives_.count(start)) current_drive_ = start;
    else if (!drives_.empty()) current_drive_ = drives_.begin()->first;
    // Comes after the choice of drive, because a path without a letter is taken on the current
    // one. If the path leads to no folder, the result is ignored and the directory stays at the
    // root.
    set_current_dir(m_.config().start_dir);
}

Dos::~Dos() {
    // Devices have no file to flush or close. Gathered writes live only in the DosFile's own
    // buffer, so they must reach the file before it is closed and the DosFile deleted.
    for (DosFile* f : files_) {
        if (f->file) {
            flush(f);  // files left open are closed at the end, as DOS does
            f->file->close();
        }
        delete f;
    }
    // A file system may outlive this machine (another one maps it too).
    for (auto& [l, drive] : drives_) drive.fs->stop_check = nullptr;
}

bool Dos::drive_mapped(char letter) const { return drives_.count(upper_letter(letter)) != 0; }

// An unmapped letter also gives false, so a false answer does not by itself mean the drive can be
// written.
bool Dos::read_only(char letter) const {
    auto it = drives_.find(upper_letter(letter));
    return it != drives_.end() && it->second.fs->read_only();
}

bool Dos::set_current_drive(char letter) {
    letter = upper_letter(letter);
    if (!drives_.count(letter)) return false;
    current_drive_ = letter;
    return true;
}

// Empty both for the root and for an unmapped letter; drive_mapped tells the two apart.
std::string Dos::current_dir(char letter) const {
    auto it = cwd_.find(upper_letter(letter));
    return it == cwd_.end() ? "" : it->second;
}

// split supplies the names to store and locate proves that they lead to a folder, so files,
// devices and missing names are refused with the old directory intact. The current drive does not
// change: D:\GAME given while C is current moves only the directory of D.
bool Dos::set_current_dir(const std::string& dos_path) {
    begin_call();
    DosError err;
    auto s = split(dos_path, &err);
    if (!s) return false;
    auto place = locate(dos_path, true, &err);
    if (!place || !place->dir) return false;
    // Stored without dots or a leading backslash, the form split takes apart again. From GAME, the
    // path RES\..\SAVE is kept as GAME\SAVE.
    std::string joined;
    for (auto& p : s->parts) {
        if (!joined.empty()) joined += '\\';
        joined += p;
    }
    cwd_[s->drive] = joined;
    return true;
}

// Works on the text alone and asks no file system. A name followed by .. is therefore dropped
// without a look whether it exists: NOSUCH\..\A gives just A.
std::optional<Dos::Split> Dos::split(const std::string& dos_path, DosError* error) const {
    Split out;
    std::string rest = dos_path;
    out.drive = current_drive_;
    if (rest.size() >= 2 && rest[1] == ':') {
        out.drive = upper_letter(rest[0]);
        rest = rest.substr(2);
    }
    if (!drives_.count(out.drive)) {
        if (error) *error = DosError::InvalidDrive;
        return std::nullopt;
    }
    // A path without a leading separator starts from the directory of the drive it names, not of
    // the current drive, so D:X is looked up in the current directory of D.
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute) {
        std::string cwd = current_dir(out.drive);
        size_t start = 0;
        while (start < cwd.size()) {
            size_t end = cwd.find('\\', start);
            if (end == std::string::npos) end = cwd.size();
            if (end > start) out.parts.push_back(cwd.substr(start, end - start));
            start = end + 1;
        }
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string comp = rest.substr(start, end - start);
        bool first = start == 0;
        start = end + 1;
        // Two separators in a row name no folder (D:\\X): DOS finds nothing
        // there, whether to open or to search.
        if (comp.empty() && !first && end < rest.size()) {
            if (error) *error = DosError::PathNotFound;
            return std::nullopt;
        }
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            // Going above the root is an error, not a stay at the root. Together with the popping
            // below, this keeps .. from reaching the file system as a name.
            if (out.parts.empty()) {  // above the root of the drive
                if (error) *error = DosError::PathNotFound;
                return std::nullopt;
            }
            out.parts.pop_back();
            continue;
        }
        // An empty result means the component cannot be made a DOS name. The error depends on its
        // place: the last one is a missing file, one with a separator behind it a missing path.
        std::string name = to_83_name(comp);
        if (name.empty()) {
            if (error) *error = end >= rest.size() ? DosError::FileNotFound : DosError::PathNotFound;
            return std::nullopt;
        }
        out.parts.push_back(name);
    }
    return out;
}

// The folder's name table, read again when the folder changed since.
NameTable& Dos::names(Drive& drive, FsFolder& folder) {
    // A reference to the folder's own slot, so that a table read below replaces the old one there.
    auto& t = folder.names;
    // This holds within one DOS call, which is why the public entry points run begin_call before
    // they look anything up. Without it, tables checked in an earlier call would pass here
    // unchecked.
    if (t && t->checked_in == call_) return *t;
    // The stamp is taken before the listing. A change that falls between the two leaves the table
    // with the older stamp, so a later check can notice it; a stamp taken afterwards would hide
    // the change.
    FolderStamp now = drive.fs->stamp(folder);
    // Equal times are not enough. A table stamped while unsettled is read once more when the
    // folder's stamp has settled, and kept while both are unsettled. One with volatile entries is
    // read again in every call that uses it.
    bool current = t && !t->volatile_entries && t->stamp.time == now.time && (t->stamp.settled || !now.settled);
    if (!current) {
        t = std::make_shared<NameTable>(drive.fs->list(folder));
        t->stamp = now;
    }
    t->checked_in = call_;
    return *t;
}

// After a change the layer made itself: the table follows it, and takes the
// folder's time now as its own.
void Dos::added(Drive& drive, FsFolder& folder, const std::string& name, FsKind kind) {
    // Call this only after the file system has made the change, as the stamp below must already
    // include it. A folder without a table needs nothing: its first lookup lists it with the new
    // entry in it.
    if (!folder.names) return;
    folder.names->add(name, kind);
    folder.names->stamp = drive.fs->stamp(folder);
}

void Dos::removed(Drive& drive, FsFolder& folder, const std::string& name) {
    // As in added, the fresh stamp keeps the next call from listing the whole folder again because
    // of our own change.
    if (!folder.names) return;
    folder.names->erase(name);
    folder.names->stamp = drive.fs->stamp(folder);
}

// Walks from the drive's root through one name table per component. A result can be an existing
// entry, the root, a device or, with must_exist false, a missing last name in an existing folder.
// Callers must look at exists, dir and device before they use the name.
std::optional<Dos::Place> Dos::locate(const std::string& dos_path, bool must_exist, DosError* error) {
    DosError dummy;
    if (!error) error = &dummy;
    *error = DosError::None;
    auto s = split(dos_path, error);
    if (!s) return std::nullopt;
    Drive& drive = drives_.at(s->drive);
    Place place;
    place.drive = &drive;
    place.letter = s->drive;
    place.folder = drive.root;
    if (!place.folder) {
        *error = DosError::PathNotFound;
        return std::nullopt;
    }
    for (size_t i = 0; i < s->parts.size(); ++i) {
        bool last = i + 1 == s->parts.size();
        const std::string& want = s->parts[i];
        // The device test comes before the table lookup, so a file of that name in the folder is
        // not reached. The folders before it must still exist: C:\NOSUCH\NUL fails with
        // PathNotFound at NOSUCH.
        if (last) {
            // Device names name the device in every folder, as on DOS.
            place.device = device_of(want);
            if (place.device != DosDevice::None) {
                place.exists = true;
                return place;
            }
        }
        bool hidden = false;
        NameTable& table = names(drive, *place.folder);
        const NameTable::Item* item = table.find(want, &hidden);
        if (!item) {
            if (hidden) {
                // There, but nothing DOS may open or replace.
                *error = DosError::AccessDenied;
                return std::nullopt;
            }
            // The name is turned into UTF-8 because it goes to the file system as the name to
            // create. exists stays false and item null, while the folder is a real one.
            if (last && !must_exist) {
                place.name = cp437_to_utf8(want);
                return place;
            }
            *error = last ? DosError::FileNotFound : DosError::PathNotFound;
            return std::nullopt;
        }
        if (last) {
            place.name = item->name;
            place.exists = true;
            place.dir = item->kind == FsKind::Folder;
            // item points into this table. Sharing ownership keeps it valid when names puts a new
            // table in the folder's slot.
            place.table = place.folder->names;
            place.item = item;
            return place;
        }
        // A file in the middle of a path gives no folder and so ends in PathNotFound.
        FsFolderPtr next = item->kind == FsKind::Folder ? enter(drive, *place.folder, table, *item, error) : nullptr;
        if (!next) {
            // A read fault is passed on as it is, since it tells of a failing medium rather than a
            // wrong name; other reasons become PathNotFound.
            if (*error != DosError::ReadFault) *error = DosError::PathNotFound;
            return std::nullopt;
        }
        place.folder = std::move(next);
    }
    place.exists = true;
    place.dir = true;  // the root
    return place;
}

// The folder an entry of a table is. A settled table stands for its folder
// as it is: the name still leads to the folder entered before. Else the file
// system looks again.
FsFolderPtr Dos::enter(Drive& drive, FsFolder& parent, const NameTable& table, const NameTable::Item& item,
                       DosError* error) {
    // The entry holds a weak reference, so the table does not keep folders alive. Once the last
    // user has let go, lock gives null and the folder is opened anew.
    if (table.stamp.settled) {
        if (FsFolderPtr kept = item.folder.lock()) return kept;
    }
    FsFolderPtr f = drive.fs->open_folder(parent, item.name, error);
    // Not kept through a link: its target may change unseen.
    if (!item.through_link) item.folder = f;
    return f;
}

// The folder a place that is a folder stands for.
FsFolderPtr Dos::folder_of(const Place& place, DosError* error) {
    // The root must be tested first: it is a folder but has no item, and the next test would turn
    // it away.
    if (place.is_root()) return place.folder;
    if (!place.exists || !place.dir || !place.item) return nullptr;
    return enter(*place.drive, *place.folder, *place.table, *place.item, error);
}

// With must_exist false the host path may name a file that is not there yet. Devices have no host
// path and are refused with AccessDenied.
std::optional<fs::path> Dos::resolve(const std::string& dos_path, bool must_exist, DosError* error) {
    begin_call();
    auto place = locate(dos_path, must_exist, error);
    if (!place || place->device != DosDevice::None) {
        if (place && error) *error = DosError::AccessDenied;
        return std::nullopt;
    }
    return place->drive->fs->host_path(*place->folder, place->name);
}

bool Dos::same_file(const std::string& a, const std::string& b) {
    begin_call();
    auto pa = locate(a, true, nullptr), pb = locate(b, true, nullptr);
    if (!pa || !pb || pa->device != DosDevice::None || pb->device != DosDevice::None) return false;
    // Cheap proof first: the same folder object and name need no stat. It is also the only proof
    // for files whose inode is 0, as the comparison below takes 0 for no identity.
    if (pa->drive == pb->drive && pa->folder == pb->folder && pa->name == pb->name) return true;
    auto sa = pa->drive->fs->stat(*pa->folder, pa->name), sb = pb->drive->fs->stat(*pb->folder, pb->name);
    // One object of the host, however it was reached.
    return sa && sb && sa->inode != 0 && sa->device == sb->device && sa->inode == sb->inode;
}

// The alias is taken from a table of the whole folder, built just as for a mapped drive, so both
// give the same name. The file system made for it is read only and ends with the call.
std::optional<std::string> Dos::dos_name_of(const fs::path& host_folder, const std::string& host_name) {
    HostFolderFs folder(host_folder, true);
    FsFolderPtr root = folder.root();
    if (!root) return std::nullopt;
    NameTable table(folder.list(*root));
    for (const NameTable::Item* item : table.sorted()) {
        if (item->name == host_name) return item->dos;
    }
    return std::nullopt;
}

// Gathers all matches at once and lets find_next hand them out, so files created or removed during
// the search do not disturb it. The block carries only the search's number between calls.
int Dos::find_first(const std::string& pattern, int attrib, ffblk* block) {
    m_.interrupt_point();
    begin_call();
    last_error_ = DosError::None;
    size_t cut = pattern.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // A search for a folder's name with its backslash (D:\ANI\) names no file.
    if (mask.empty()) {
        last_error_ = DosError::FileNotFound;
        return -1;
    }
    std::string dir_for_resolve = dir;
    // A bare mask or a bare drive means the current directory, which the dot spells out: D:
    // becomes D:. here.
    if (dir_for_resolve.empty() || dir_for_resolve.back() == ':') dir_for_resolve.push_back('.');
    DosError err;
    auto place = locate(dir_for_resolve, true, &err);
    FsFolderPtr folder = place ? folder_of(*place, &err) : nullptr;
    Search search;
    if (folder) {
        // Exactly what an open can reach, each under its one DOS name.
        FileSystem& system = *place->drive->fs;
        NameTable& table = names(*place->drive, *folder);
        std::vector<std::pair<std::string, std::string>> listed;  // the file system's name, the DOS name
        for (const NameTable::Item* e : table.sorted()) {
            if (match_83(mask, e->dos) && (e->kind != FsKind::Folder || (attrib & kAttrDirectory)))
                listed.emplace_back(e->name, e->dos);
        }
        if (!table.listed_as_is().empty()) {
            // Between the others, by the file system's names, as the medium has them.
            for (const std::string& name : table.listed_as_is()) {
                std::string shown = dos_upper(utf8_to_cp437(name));
                // Twelve characters are eight, a dot and three. A longer name still yields an
                // entry, but with an empty name.
                if (match_83(mask, shown)) listed.emplace_back(name, shown.size() <= 12 ? shown : "");
            }
            std::stable_sort(listed.begin(), listed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        for (const auto& [name, dos] : listed) {
            // The table gives names, but size, time and attributes are asked for now. An entry
            // that has gone since is left out, and the folder test is repeated because the names
            // listed as they are came without one.
            auto st = system.stat(*folder, name);
            if (!st || st->kind == FsKind::Hidden) continue;
            bool is_dir = st->kind == FsKind::Folder;
            if (is_dir && !(attrib & kAttrDirectory)) continue;
            if (st->hidden && !(attrib & kAttrHidden)) continue;
            ffblk f{};
            f.ff_attrib = uint8_t(is_dir ? kAttrDirectory : 0x20 | (system.read_only() || st->read_only ? 0x01 : 0));
            if (st->hidden) f.ff_attrib |= kAttrHidden;
            // Sizes that do not fit 32 bits are shown as the largest value. A 5 GB file would
            // otherwise appear to have 1 GB.
            f.ff_fsize = uint32_t(std::min<uint64_t>(st->size, 0xFFFFFFFFu));
            dos_time(st->mtime, st->recorded_time, f.ff_ftime, f.ff_fdate);
            std::snprintf(f.ff_name, sizeof f.ff_name, "%s", dos.c_str());
            search.found.push_back(f);
        }
    } else {
        // No error here means that the path led to something other than a folder, a file for
        // instance. That and a missing name both count as a bad path, because the file mask was
        // not yet looked at.
        last_error_ = err == DosError::FileNotFound || err == DosError::None ? DosError::PathNotFound : err;
    }
    // When nothing matches, no search is kept and the caller's block is left as it was.
    if (search.found.empty()) {
        if (last_error_ == DosError::None) last_error_ = DosError::FileNotFound;
        return -1;
    }
    // Old searches are forgotten once many are open, as their blocks are
    // usually long gone.
    if (searches_.size() >= 64) searches_.erase(searches_.begin());
    // Numbers count upwards and the map is ordered by them, so its first element is the oldest
    // search.
    uint32_t id = next_search_++;
    searches_[id] = std::move(search);
    block->ff_reserved = id;
    return find_next(block);
}

// Reads only the stored matches and no folder, so it starts no new call for the name tables. An
// ended search and a forgotten one look the same to the program: FileNotFound.
int Dos::find_next(ffblk* block) {
    m_.interrupt_point();
    auto it = searches_.find(block->ff_reserved);
    if (it == searches_.end() || it->second.next >= it->second.found.size()) {
        if (it != searches_.end()) searches_.erase(it);
        last_error_ = DosError::FileNotFound;
        return -1;
    }
    // The stored entry has a zero in ff_reserved, and copying it overwrites the whole block.
    // Unless the number is put back, the next call cannot find its search.
    uint32_t id = block->ff_reserved;
    *block = it->second.found[it->second.next++];
    block->ff_reserved = id;
    return 0;
}

int Dos::make_dir(const std::string& path) {
    m_.interrupt_point();
    begin_call();
    DosError err;
    auto place = locate(path, false, &err);
    if (!place) {
        // With must_exist false, FileNotFound can only come from a last component that is no DOS
        // name, which is reported here as a bad path.
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    if (place->exists) {
        last_error_ = DosError::AccessDenied;  // it exists already (or is a device)
        return -1;
    }
    if (place->drive->fs->read_only()) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    // The file system's answer becomes the last error, which also clears an older one on success.
    last_error_ = place->drive->fs->make_folder(*place->folder, place->name);
    if (last_error_ != DosError::None) return -1;
    added(*place->drive, *place->folder, place->name, FsKind::Folder);
    return 0;
}

int Dos::rename_file(const std::string& from, const std::string& to) {
    m_.interrupt_point();
    begin_call();
    DosError err;
    auto src = locate(from, true, &err);
    if (!src) {
        last_error_ = err;
        return -1;
    }
    auto dst = locate(to, false, &err);
    if (!dst) {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    // Letters are compared, not file systems, so a rename between two letters is refused even when
    // both map the same folder.
    if (src->letter != dst->letter || src->dir || dst->dir || src->device != DosDevice::None ||
        dst->device != DosDevice::None) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    Drive& drive = *src->drive;
    if (drive.fs->read_only()) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    last_error_ = drive.fs->rename(*src->folder, src->name, *dst->folder, dst->name);
    if (last_error_ != DosError::None) return -1;
    // The old name goes before the new one is added: when a file is renamed to its own name, the
    // other order would drop it from the table. The stamp is left to added, which takes it for
    // this folder if both names are in it.
    if (src->folder->names) src->folder->names->erase(src->name);
    added(drive, *dst->folder, dst->name, FsKind::File);
    // With two folders, added has stamped only the target, so the source needs its own stamp to
    // keep its table in use.
    if (src->folder != dst->folder && src->folder->names) src->folder->names->stamp = drive.fs->stamp(*src->folder);
    return 0;
}

int Dos::remove_file(const std::string& name) {
    m_.interrupt_point();
    begin_call();
    DosError err;
    auto place = locate(name, true, &err);
    if (!place) {
        last_error_ = err;
        return -1;
    }
    if (place->dir || place->device != DosDevice::None) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    if (place->drive->fs->read_only()) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    // The table is touched only after the file system has removed the file; on a failure the entry
    // stays.
    last_error_ = place->drive->fs->remove(*place->folder, place->name);
    if (last_error_ != DosError::None) return -1;
    removed(*place->drive, *place->folder, place->name);
    return 0;
}

std::optional<uint32_t> Dos::configured_free_mb(char letter) const {
    auto spec = m_.config().drives.find(upper_letter(letter));
    if (spec == m_.config().drives.end()) return std::nullopt;
    return spec->second.free_mb;
}

bool Dos::disk_free(char letter, DiskFree& out) const {
    letter = upper_letter(letter);
    auto drive = drives_.find(letter);
    if (drive == drives_.end()) return false;
    uint64_t free_bytes = 0, total_bytes = 0;
    // The total is set 64 MB above the free space. A drive configured with 100 MB reports 3200
    // free clusters of 5248, at 32 clusters to the megabyte.
    if (std::optional<uint32_t> configured = configured_free_mb(letter)) {
        free_bytes = uint64_t(*configured) << 20;
        total_bytes = free_bytes + (uint64_t(64) << 20);
    } else {
        FileSystem::Space space = drive->second.fs->space();
        free_bytes = space.free;
        total_bytes = space.total;
    }
    constexpr uint64_t kCluster = 64 * 512;
    out.sectors_per_cluster = 64;
    out.bytes_per_sector = 512;
    // Part of a cluster does not count. The cap comes before the cast: 3000 MB are 96000 clusters,
    // which would wrap to 30464 in 16 bits but are shown as 65535.
    out.free_clusters = uint16_t(std::min<uint64_t>(free_bytes / kCluster, 0xFFFF));
    out.total_clusters = uint16_t(std::min<uint64_t>(total_bytes / kCluster, 0xFFFF));
    return true;
}

std::string Dos::cwd_path() const {
    std::string out(1, current_drive_);
    out += ":\\";
    out += current_dir(current_drive_);
    return out;
}

}  // namespace pc
