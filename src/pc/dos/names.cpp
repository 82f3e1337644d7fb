#include "pc/dos/names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "pc/cp437.h"

namespace pc {

namespace {

bool allowed_char(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    // strchr also finds the string's closing zero byte, so zero is ruled out separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Bytes 80h..AFh upper-cased as the country table of code page 437 does;
// from B0h on nothing changes.
constexpr uint8_t kUpperHigh[48] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

// The eleven characters of a name as DOS keeps it: 8 for the name, 3 for the
// extension, blank-padded; a pattern's '*' becomes '?' to the end of its part.
std::string fcb_form(const std::string& s, bool pattern) {
    std::string out(11, ' ');
    size_t dot = s.find('.');
    std::string parts[2] = {s.substr(0, dot), dot == std::string::npos ? "" : s.substr(dot + 1)};
    size_t width[2] = {8, 3}, start[2] = {0, 8};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < width[p] && i < parts[p].size(); ++i) {
            char c = parts[p][i];
            if (pattern && c == '*') {
                for (size_t k = i; k < width[p]; ++k) out[start[p] + k] = '?';
                break;
            }
            out[start[p] + i] = c;
        }
    }
    return out;
}

// The parts of an alias: the name's first characters that DOS allows
// (blanks and dots dropped, others as '_') and the first three of its
// extension.
struct AliasParts {
    std::string base, ext;
    bool operator==(const AliasParts&) const = default;
};

// Leading dots are skipped and the last dot splits off the extension: ".bashrc" gives BASHRC
// without one, "a.tar.gz" gives ATAR and GZ. The base keeps its full length here, as alias() cuts
// it to suit the number.
AliasParts alias_parts(const std::string& name) {
    std::string cp = dos_upper(utf8_to_cp437(name));
    size_t lead = cp.find_first_not_of('.');
    cp = lead == std::string::npos ? "" : cp.substr(lead);
    size_t dot = cp.rfind('.');
    auto clean = [](const std::string& in) {
        std::string out;
        for (char c : in) {
            if (c == ' ' || c == '.') continue;
            out += allowed_char(uint8_t(c)) ? c : '_';
        }
        return out;
    };
    AliasParts p{clean(cp.substr(0, dot)), dot == std::string::npos ? "" : clean(cp.substr(dot + 1)).substr(0, 3)};
    // A name made only of dots or blanks leaves nothing to put before the '~'.
    if (p.base.empty()) p.base.assign(1, '_');
    return p;
}

// The most of a name's base an alias keeps, before "~1".
constexpr size_t kStem = 6;

// The longer the number, the less of the base is kept: LONGFILE with 1 gives LONGFI~1, with 10 it
// gives LONGF~10.
std::string alias(const AliasParts& p, unsigned n) {
    std::string tail = std::to_string(n);
    tail.insert(tail.begin(), '~');
    std::string out = p.base.substr(0, 8 - tail.size());
    out += tail;
    if (!p.ext.empty()) out.append(1, '.').append(p.ext);
    return out;
}

struct AliasPartsHash {
    size_t operator()(const AliasParts& p) const {
        return std::hash<std::string>()(p.base) * 31 + std::hash<std::string>()(p.ext);
    }
};

}  // namespace

std::string dos_upper(std::string s) {
    for (char& c : s) {
        // Taken as unsigned: where char is signed, bytes from 80h up would compare as negative and
        // miss the table.
        auto b = uint8_t(c);
        if (b >= 'a' && b <= 'z') c = char(b - 'a' + 'A');
        else if (b >= 0x80 && b < 0xB0) c = char(kUpperHigh[b - 0x80]);
    }
    return s;
}

DosDevice device_of(const std::string& dos_name) {
    std::string base = dos_upper(dos_name.substr(0, dos_name.find('.')));
    if (base == "NUL") return DosDevice::Nul;
    if (base == "CON") return DosDevice::Con;
    static const char* const kOthers[] = {"PRN",  "AUX",  "COM1", "COM2", "COM3",
                                          "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* d : kOthers) {
        if (base == d) return DosDevice::Other;
    }
    return DosDevice::None;
}

// "." and ".." fail here, like any name that starts with a dot, because their base is empty.
bool valid_83_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (ext.find('.') != std::string::npos) return false;
    for (unsigned char c : base + ext) {
        if (!allowed_char(c) || (c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

// "longfilename.text" gives LONGFILE.TEX, and "name." loses its dot. A second dot or an empty base
// cannot be mended by cutting, so the result is empty.
std::string to_83_name(const std::string& name) {
    std::string u = dos_upper(name);
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (ext.find('.') != std::string::npos) return "";
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    std::string out = base;
    if (!ext.empty()) out.append(1, '.').append(ext);
    return valid_83_name(out) ? out : "";
}

// Positions of the blank-padded forms are compared, so '?' also matches where the name has run
// out: "A?" matches "A". The extension counts too: "*" matches only names without one, "*.*"
// matches them all.
bool match_83(const std::string& pattern, const std::string& name) {
    size_t dot = pattern.find('.');
    if (dot != std::string::npos && pattern.find('.', dot + 1) != std::string::npos) return false;
    std::string p = fcb_form(dos_upper(pattern), true), n = fcb_form(dos_upper(name), false);
    for (int i = 0; i < 11; ++i) {
        if (p[size_t(i)] != '?' && p[size_t(i)] != n[size_t(i)]) return false;
    }
    return true;
}

std::string own_dos_name(const std::string& name) {
    bool mapped = false;
    std::string cp = utf8_to_cp437(name, &mapped);
    if (!mapped) return "";
    std::string u = dos_upper(cp);
    // The extension does not help a device's name: "con.txt" is refused here and appears in a
    // table as CON~1.TXT instead.
    if (!valid_83_name(u) || device_of(u) != DosDevice::None) return "";
    return u;
}

NameTable::NameTable(const std::vector<FsEntry>& entries) {
    for (const FsEntry& e : entries) {
        if (e.listed_as_is) {
            listed_as_is_.insert(std::upper_bound(listed_as_is_.begin(), listed_as_is_.end(), e.name), e.name);
            continue;
        }
        add(e.name, e.kind, e.through_link);
        if (e.through_link) volatile_entries = true;
    }
}

// Of the entries whose own name is `own`, the one spelt as DOS spells it,
// else the first in byte order.
const NameTable::Item* NameTable::owner(const std::string& own) const {
    auto it = own_.find(own);
    if (it == own_.end() || it->second.empty()) return nullptr;
    const Item* first = nullptr;
    // The list is in the order the entries were added, so the lowest name has to be searched for.
    for (const Item* i : it->second) {
        if (i->spelt_as_dos) return i;
        if (!first || i->name < first->name) first = i;
    }
    return first;
}

// `dos` must already be upper case in code page 437, since it is compared byte for byte. A visible
// entry wins over a hidden one of the same DOS name.
const NameTable::Item* NameTable::find(const std::string& dos, bool* hidden) {
    if (hidden) *hidden = false;
    if (const Item* i = owner(dos)) return i;
    // Every alias holds a '~': other names need no aliases worked out.
    if (dos.find('~') != std::string::npos) {
        work_out_aliases();
        auto it = by_dos_.find(dos);
        if (it != by_dos_.end()) return it->second;
    }
    if (hidden) *hidden = hidden_.count(dos) != 0;
    return nullptr;
}

const std::vector<const NameTable::Item*>& NameTable::sorted() {
    work_out_aliases();
    return sorted_;
}

void NameTable::add(const std::string& name, FsKind kind, bool through_link) {
    if (kind == FsKind::Hidden) {
        // A visible entry of this name goes first, or it would still be found and listed.
        erase(name);
        ++hidden_[own_dos_name(name)];
        return;
    }
    auto [it, fresh] = items_.try_emplace(name);
    // A folder remembered for the entry is no longer right once the entry is of another kind.
    if (it->second.kind != kind) it->second.folder.reset();
    it->second.kind = kind;
    it->second.through_link = through_link;
    // For a name already present the aliases still hold, as they depend on the names alone.
    if (!fresh) return;
    it->second.name = name;
    it->second.own = own_dos_name(name);
    it->second.spelt_as_dos = !it->second.own.empty() && name == cp437_to_utf8(it->second.own);
    // The address stays good while other entries come and go, because a std::map does not move its
    // elements.
    if (!it->second.own.empty()) own_[it->second.own].push_back(&it->second);
    aliases_ = false;
}

void NameTable::erase(const std::string& name) {
    auto it = items_.find(name);
    if (it == items_.end()) {
        auto h = hidden_.find(own_dos_name(name));
        if (h != hidden_.end() && --h->second <= 0) hidden_.erase(h);
        return;
    }
    if (!it->second.own.empty()) {
        auto& list = own_[it->second.own];
        list.erase(std::find(list.begin(), list.end(), &it->second));
        if (list.empty()) own_.erase(it->second.own);
    }
    // Last, because the steps above still need the item's address and its own name.
    items_.erase(it);
    // by_dos_ and sorted_ may still point to the erased item; the cleared flag has them rebuilt
    // before they are next read.
    aliases_ = false;
}

void NameTable::work_out_aliases() {
    if (aliases_) return;
    std::unordered_set<std::string> taken;
    for (auto& [own, list] : own_) taken.insert(own);
    // The lowest number that may still be free for each alias stem: numbers
    // are only ever taken, so the search for the next one starts there. An
    // alias shows at most six characters of the name before its "~N", so
    // names that agree in those six and their extension have the very same
    // aliases, and count on together: IMG_20240101_000001.JPG ... do not each
    // search from ~1 again.
    std::unordered_map<AliasParts, unsigned, AliasPartsHash> next;
    by_dos_.clear();
    for (auto& [name, item] : items_) {
        if (!item.own.empty() && owner(item.own) == &item) {
            item.dos = item.own;
        } else {
            AliasParts parts = alias_parts(name);
            AliasParts stem{parts.base.substr(0, kStem), parts.ext};
            unsigned& n = next.try_emplace(std::move(stem), 1).first->second;
            while (!taken.insert(alias(parts, n)).second) ++n;
            item.dos = alias(parts, n++);
        }
        by_dos_[item.dos] = &item;
    }
    sorted_.clear();
    for (auto& [dos, item] : by_dos_) sorted_.push_back(item);
    aliases_ = true;
}

}  // namespace pc
