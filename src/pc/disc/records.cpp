/*
 * Turns raw ISO 9660 sectors into plain structs, refusing with a message whatever does not fit the
 * bytes that hold it. Folder records pass through check_directory, which hands the tail of each
 * record to system_use for its Rock Ridge entries. When a CE entry sets `more`, the caller loads
 * the area it names and calls read_continuation, repeating until `more` stays false. One RockRidge
 * object gathers the results across those calls, so a name or link target may arrive in pieces.
 * Volume descriptors and path tables have readers of their own, which share just the little-endian
 * helpers.
 */
#include "pc/disc/records.h"

#include <cstring>

#include "pc/disc/track.h"

namespace pc::disc {

namespace {

// Put together byte by byte, so the field may lie at an odd address and the host's byte order does
// not matter. ISO 9660 stores a directory record's extent and size in both orders, little-endian
// first, so reading at the field's start gives the right half.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Packs the two letters as system_use reads them from the disc, first letter in the low byte:
// 'S','P' gives 0x5053. It is constexpr so that it can serve as a case label.
constexpr uint16_t sig(char a, char b) { return uint16_t(uint8_t(a) | uint8_t(b) << 8); }

// Rock Ridge time stamp flags: which of seven stamps follow, and whether
// each is 17 bytes long instead of 7.
constexpr uint8_t kTimeStamps = 0x7F;
constexpr uint8_t kLongStamps = 0x80;

// Symbolic link component flags.
constexpr uint8_t kPartContinues = 0x01;
constexpr uint8_t kPartCurrent = 0x02;
constexpr uint8_t kPartParent = 0x04;
constexpr uint8_t kPartRoot = 0x08;
constexpr uint8_t kPartElsewhere = 0x30;  // the volume's or the host's root

// The components of an SL entry, added to what earlier SL entries of the
// same link gave.
void add_link_parts(const uint8_t* e, int l, RockRidge& rock) {
    rock.link = true;
    // Kept in `rock`, not in a local, because the next component may come in a later SL entry.
    bool& separate = rock.separate;
    int at = 5;
    // system_use has walked the same component lengths before calling, so `text` with its `len`
    // bytes stays inside the entry.
    while (at + 2 <= l) {
        uint8_t flags = e[at];
        int len = e[at + 1];
        const char* text = reinterpret_cast<const char*>(e + at + 2);
        if (separate) rock.target += '/';
        separate = true;
        if (flags & kPartElsewhere) {
            rock.target_outside = true;
        } else if (flags & kPartRoot) {
            // The slash is already written, so the next component adds none: root, "usr", "bin"
            // becomes "/usr/bin".
            rock.target += '/';
            separate = false;
        } else if (flags & kPartCurrent) {
            rock.target += '.';
        } else if (flags & kPartParent) {
            rock.target += "..";
        } else {
            rock.target.append(text, size_t(len));
            // A continued component joins the next without a slash: "foo" with the flag set, then
            // "bar", gives "foobar".
            separate = !(flags & kPartContinues);
        }
        at += 2 + len;
    }
}

// The system use entries of one record or continuation area: every entry
// whose fields are used must hold them. Read into `rock` when `read`.
std::string system_use(const uint8_t* a, int len, bool read, RockRidge& rock) {
    int pos = 0;
    // A single byte left over is padding, not an entry.
    while (len > 1) {
        if (len < 4) return "a system use entry is cut short";
        uint16_t s = uint16_t(a[pos] | a[pos + 1] << 8);
        int l = a[pos + 2];
        if (l == 0) break;  // padding
        if (l > len) return "a system use entry runs past its record";
        const uint8_t* e = a + pos;
        bool ok = true;
        switch (s) {
        case sig('S', 'P'):
            ok = l >= 7;
            if (ok && (e[4] != 0xBE || e[5] != 0xEF)) return "";  // no system use entries after all
            break;
        case sig('C', 'E'):
            ok = l >= 28;
            if (ok && read) {
                rock.more = true;
                rock.more_sector = le32(e + 4);
                rock.more_offset = le32(e + 12);
                rock.more_bytes = le32(e + 20);
            }
            break;
        case sig('E', 'R'): ok = l >= 8 && 8 + e[4] <= l; break;
        case sig('N', 'M'):
            ok = l >= 5;
            // Appended, since a long name may be split over several NM entries. Those flagged as
            // the current or parent folder carry no name to take; the flag bits are the same as in
            // SL components.
            if (ok && read && !(e[4] & (kPartCurrent | kPartParent)))
                rock.name.append(reinterpret_cast<const char*>(e + 5), size_t(l - 5));
            break;
        case sig('P', 'X'):
            ok = l >= 36;
            if (ok && read) rock.mode = le32(e + 4);
            break;
        case sig('S', 'L'): {
            ok = l >= 5;
            int rest = l - 5, at = 5;
            // Each component is a flag byte, a length byte and the text. With l = 10, rest is 5,
            // which a three-letter component fills exactly; a length byte of 4 makes part 6 and
            // fails the entry.
            while (ok && rest > 1) {
                int part = 2 + e[at + 1];
                if (part > rest) ok = false;
                rest -= part;
                at += part;
            }
            if (ok && read) add_link_parts(e, l, rock);
            break;
        }
        case sig('T', 'F'): {
            int stamps = 0;
            if (l >= 5) {
                for (uint8_t bit = 1; bit & kTimeStamps; bit = uint8_t(bit << 1)) stamps += (e[4] & bit) ? 1 : 0;
            }
            // Flags 0x0E mean three stamps, so 5 + 3 * 7 = 26 bytes are needed; 0x8E makes them
            // long and needs 5 + 3 * 17 = 56.
            ok = l >= 5 && 5 + stamps * ((e[4] & kLongStamps) ? 17 : 7) <= l;
            break;
        }
        case sig('C', 'L'):
            ok = l >= 12;
            if (ok && read) rock.child = le32(e + 4);
            break;
        case sig('R', 'E'):
            if (read) rock.relocated = true;
            break;
        case sig('S', 'T'): return "";  // the end of the entries
        default: break;
        }
        if (!ok) return "a Rock Ridge entry is too short for its fields";
        pos += l;
        len -= l;
    }
    return "";
}

}  // namespace

bool has_system_use(const uint8_t* r) {
    size_t name_len = r[32];
    size_t su = 33 + name_len + ((33 + name_len) & 1);
    return su + 7 <= r[0] && r[su] == 'S' && r[su + 1] == 'P' && r[su + 4] == 0xBE && r[su + 5] == 0xEF;
}

std::string read_continuation(const uint8_t* data, size_t bytes, RockRidge& rock) {
    // Cleared first, so that it is set again only if this area holds a CE entry of its own;
    // otherwise the caller's loop would not end.
    rock.more = false;
    return system_use(data, int(bytes), true, rock);
}

std::string check_directory(const uint8_t* data, size_t bytes, bool rock_ridge, std::vector<RawRecord>& out) {
    out.clear();
    size_t offset = 0;
    while (offset < bytes) {
        size_t len = data[offset];
        if (len == 0) {
            // From offset 2000 this adds 48 and lands on 2048, the next sector's first record.
            offset += kSectorBytes - offset % kSectorBytes;  // the rest of this sector is unused
            continue;
        }
        auto where = [offset] { return "record at byte " + std::to_string(offset); };
        // Tests the record's last byte: at offset 2000 a length of 48 ends on byte 2047 and
        // passes, while 49 crosses.
        if ((offset + len - 1) / kSectorBytes != offset / kSectorBytes || offset + len > bytes)
            return where() + " crosses a sector boundary";
        const uint8_t* r = data + offset;
        size_t name_len = r[32];
        if (len < 34 || name_len == 0 || 33 + name_len > len) return where() + " is too short for its name";
        // Volume::read takes an extent's sectors as one unbroken run, which interleaving would
        // break.
        if (r[26] != 0 || r[27] != 0) return where() + " names an interleaved file";
        RawRecord rec;
        rec.offset = uint32_t(offset);
        rec.extent = le32(r + 2);
        rec.size = le32(r + 10);
        std::memcpy(rec.date, r + 18, sizeof rec.date);
        rec.flags = r[25];
        rec.name.assign(reinterpret_cast<const char*>(r + 33), name_len);
        rec.self = name_len == 1 && r[33] == 0;
        rec.parent = name_len == 1 && r[33] == 1;
        // The system use area starts after the name, on an even byte.
        size_t su = 33 + name_len + ((33 + name_len) & 1);
        if (su < len) {
            RockRidge rock;
            std::string bad = system_use(r + su, int(len - su), rock_ridge, rock);
            if (!bad.empty()) return where() + ": " + bad;
            // `mode` and `child` are optionals, so a recorded value of zero still counts as
            // present.
            if (rock.mode || rock.link || rock.child || rock.relocated || rock.more || !rock.name.empty())
                rec.rock = std::make_unique<RockRidge>(std::move(rock));
        }
        // Disc order is kept because the records of a file with several extents must stay next to
        // each other for Volume::Builder to join them.
        out.push_back(std::move(rec));
        offset += len;
    }
    return "";
}

std::optional<Descriptor> read_descriptor(const uint8_t* s) {
    if (std::memcmp(s + 1, "CD001", 5) != 0) return std::nullopt;
    Descriptor d;
    d.type = s[0];
    // Other types, the terminator among them, return with just `type` set and the remaining fields
    // zero.
    if (d.type != 1 && d.type != 2) return d;
    d.volume_sectors = le32(s + 80);
    d.block_bytes = le16(s + 128);
    d.path_table_bytes = le32(s + 132);
    d.path_table = le32(s + 140);
    // The root's directory record is embedded at byte 156, with extent and size at the same
    // offsets 2 and 10 as in check_directory.
    d.root_extent = le32(s + 156 + 2);
    d.root_size = le32(s + 156 + 10);
    d.joliet = d.type == 2 && s[88] == 0x25 && s[89] == 0x2F && (s[90] == 0x40 || s[90] == 0x43 || s[90] == 0x45);
    return d;
}

std::string check_path_table(const uint8_t* data, size_t bytes, std::vector<PathRecord>& out) {
    out.clear();
    size_t pos = 0;
    while (pos < bytes) {
        size_t name_len = data[pos];
        size_t len = 8 + name_len + (name_len & 1);
        // The pad byte after an odd-length name is not demanded, so the last record may end
        // without it.
        if (name_len == 0 || pos + 8 + name_len > bytes)
            return "record " + std::to_string(out.size() + 1) + " is cut short";
        PathRecord rec;
        rec.extent = le32(data + pos + 2);
        rec.parent = le16(data + pos + 6);
        size_t number = out.size() + 1;
        // Only record 1, the root, may be its own parent. compare_path_table relies on this order:
        // it indexes the table by parent - 1 and expects that entry to be decided already. Parent
        // numbers are 16 bits wide, hence the upper limit.
        if (rec.parent == 0 || rec.parent > number || (number > 1 && rec.parent == number) || number > 0xFFFF)
            return "record " + std::to_string(number) + " names a parent that does not come before it";
        out.push_back(rec);
        pos += len;
    }
    if (out.empty()) return "it is empty";
    return "";
}

}  // namespace pc::disc
