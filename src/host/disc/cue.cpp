/*
 * Turns a cue sheet into a disc layout counted in frames: track starts, the lead-out and, on
 * request, where the sectors of a data track 1 lie in its file. The sheet is parsed by libcue and
 * scanned a second time for its own track numbers, and the two must agree in count. One pass over
 * the tracks then carries a running file position and a running sum of inserted gaps, so the
 * tracks have to be visited in order. File sizes are consulted at a change of file, and for the
 * last track when the sheet gives no length.
 */
#include "host/disc/cue.h"

#include <fcntl.h>
#include <libcue.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/error.h"
#include "host/base/read_limited.h"
#include "pc/ascii.h"

namespace host {

namespace {

constexpr uint32_t kLeadIn = 150;  // frames before track 1's INDEX 00:00:00
// 100 minutes of 60 seconds at 75 frames, 450000 in all; positions under this bound fit the 32-bit
// fields of the disc.
constexpr uint64_t kMaxFrames = 100ULL * 60 * 75;

// libcue reports syntax errors on stderr by itself, several lines of them;
// the caller's one-line message is all the user should see.
class QuietStderr {
public:
    QuietStderr() {
        // Text already buffered has to reach the real stderr before descriptor 2 is redirected.
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirected only if the old descriptor was saved, since otherwise it could not be put
        // back.
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        // Flushed while descriptor 2 still leads to /dev/null, so that leftover messages do not
        // appear after the restore.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

struct CdDeleter {
    void operator()(Cd* cd) const { cd_delete(cd); }
};

// Gives the bytes one frame takes in the track file, used to turn a file size into frames. Audio
// and the raw modes fall to the default of 2352.
int sector_bytes(TrackMode mode) {
    switch (mode) {
    case MODE_MODE1:
    case MODE_MODE2_FORM1: return 2048;
    case MODE_MODE2: return 2336;
    case MODE_MODE2_FORM2: return 2324;
    case MODE_MODE2_FORM_MIX: return 2332;
    default: return 2352;
    }
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Unreadable and Invalid are kept apart because load_cue words its error differently for each.
enum class Content { Read, Unreadable, Invalid };

// Bytes of sector data a track file holds: a WAVE file's data chunk, or the
// whole file. A WAVE file whose chunks run past its end before the data
// chunk is not a track file.
Content content_bytes(const std::filesystem::path& file, uint64_t& bytes) {
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return Content::Unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) return Content::Unreadable;
    unsigned char riff[12];
    // A file too short for a RIFF header also lands here and counts whole, as raw sector data.
    if (!in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        bytes = size;
        return Content::Read;
    }
    uint64_t pos = 12;
    unsigned char chunk[8];
    while (pos + 8 <= size && in.seekg(std::streamoff(pos)) && in.read(reinterpret_cast<char*>(chunk), 8)) {
        uint64_t len = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // A length field larger than the file is cut to the bytes present. The loop condition
            // guarantees pos + 8 <= size, so the subtraction cannot wrap.
            bytes = std::min<uint64_t>(len, size - pos - 8);
            return Content::Read;
        }
        // Chunks are padded to an even length: one of 5 bytes at 12 puts the next at 12 + 8 + 5 +
        // 1 = 26.
        pos += 8 + len + (len & 1);  // in 64 bits: a length near 4 GB steps past the end, never by 0
    }
    return Content::Invalid;
}

// Resolves a name from the sheet, with backslashes taken as folder separators. The search that
// ignores case covers only the last part of the path, not its folders. With no match the exact
// path is returned, so the caller's attempt to read it produces the error.
std::filesystem::path find_file(const std::filesystem::path& dir, std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    std::filesystem::path exact = dir / name;
    std::error_code ec;
    if (std::filesystem::exists(exact, ec)) return exact;
    // Sheets made on case-insensitive systems often disagree with the file's case.
    std::filesystem::path parent = exact.parent_path();
    std::string leaf = exact.filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        std::string candidate = entry.path().filename().string();
        if (pc::equal_nocase(candidate, leaf)) return entry.path();
    }
    return exact;
}

// How a data track's frames hold its 2048-byte sectors, by the sheet's mode.
bool data_framing(TrackMode mode, pc::disc::TrackLayout& layout) {
    // A false return leaves the layout as it was; load_cue turns it into an error that lists the
    // usable modes.
    switch (mode) {
    case MODE_MODE1:
    case MODE_MODE2_FORM1:
        layout.frame_bytes = 2048;
        layout.data_offset = 0;
        return true;
    case MODE_MODE1_RAW:
        layout.frame_bytes = 2352;
        layout.data_offset = 16;  // sync and header
        return true;
    case MODE_MODE2_RAW:
        layout.frame_bytes = 2352;
        layout.data_offset = 24;  // sync, header and subheader of form 1
        return true;
    case MODE_MODE2:
        layout.frame_bytes = 2336;
        layout.data_offset = 8;  // subheader
        return true;
    default: return false;
    }
}

// The numbers of the sheet's TRACK lines, in their order. libcue numbers its
// tracks by their place in the sheet; the disc's numbers are the sheet's
// own (a sheet of tracks 4 and 5 is a disc of tracks 4 and 5).
std::vector<int> track_numbers(const std::string& text) {
    // Yields one entry for each TRACK line, so that the count can be compared with libcue's.
    // "TRACK 04 AUDIO" gives 4, and a TRACK line without a number gives -1, which the range check
    // in load_cue rejects.
    std::vector<int> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // With CR LF line ends this leaves an empty line between the two characters, which the
        // next test skips.
        at = end + 1;
        size_t word = line.find_first_not_of(" \t");
        // At least six characters must remain, because the one after the five-letter keyword is
        // read below.
        if (word == std::string::npos || line.size() - word < 6) continue;
        std::string key = line.substr(word, 5);
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (key != "TRACK" || (line[word + 5] != ' ' && line[word + 5] != '\t')) continue;
        size_t digits = line.find_first_not_of(" \t", word + 5);
        int n = 0, count = 0;
        // Stopping at three digits keeps n from overflowing on a long run of digits.
        while (digits != std::string::npos && digits < line.size() &&
               std::isdigit(static_cast<unsigned char>(line[digits])) && count < 3) {
            n = n * 10 + (line[digits++] - '0');
            ++count;
        }
        out.push_back(count == 0 ? -1 : n);
    }
    return out;
}

}  // namespace

pc::CdDisc load_cue(const std::filesystem::path& cue_file, std::optional<pc::disc::TrackLayout>* data,
                    const std::string& shown, std::vector<std::filesystem::path>* track_files) {
    const std::string where = shown.empty() ? cue_file.string() : shown;
    const std::string text = read_limited(cue_file, "cue sheet", kMaxTextFileBytes, shown);
    std::unique_ptr<Cd, CdDeleter> cd;
    {
        // The scope ends before any error is thrown, so stderr is back in place by then.
        QuietStderr quiet;
        cd.reset(cue_parse_string(text.c_str()));
    }
    if (!cd) throw Error(where + ": not a valid cue sheet");
    const int count = cd_get_ntrack(cd.get());
    if (count < 1 || count > 99)
        throw Error(where + ": a disc holds 1 to 99 tracks, the sheet has " + std::to_string(count));
    const std::vector<int> numbers = track_numbers(text);
    // The loops below index numbers by libcue's track position, so both lists must have the same
    // length.
    if (int(numbers.size()) != count) throw Error(where + ": not a valid cue sheet");
    for (int i = 0; i < count; ++i) {
        // Tracks 4, 5, 6 pass; 4, 6 or 1, 1 do not.
        if (numbers[size_t(i)] < 1 || numbers[size_t(i)] > 99 ||
            (i > 0 && numbers[size_t(i)] != numbers[size_t(i) - 1] + 1))
            throw Error(where + ": its track numbers do not run from one number up to 99 in steps of one");
    }

    const std::filesystem::path dir = cue_file.parent_path();
    // Length in frames of the whole file a track lies in, measured with that track's sector size.
    auto frames_in = [&](const Track* track) -> uint64_t {
        const char* name = track_get_filename(track);
        if (!name) throw Error(where + ": a track without a file");
        std::filesystem::path file = find_file(dir, name);
        uint64_t bytes = 0;
        switch (content_bytes(file, bytes)) {
        case Content::Read: break;
        case Content::Unreadable: throw Error(where + ": cannot read " + name);
        case Content::Invalid: throw Error(where + ": " + name + ": not a valid track file");
        }
        int sector = sector_bytes(track_get_mode(track));
        // Rounded up, so a partial last sector still counts: 2353 bytes at 2352 make 2 frames.
        return (bytes + uint64_t(sector) - 1) / uint64_t(sector);
    };

    pc::CdDisc disc;
    uint64_t file_base = kLeadIn;  // disc position of the current file's first frame
    uint64_t shift = 0;            // silence the sheet inserts (PREGAP, POSTGAP)
    const char* file_name = nullptr;
    const Track* previous = nullptr;
    uint64_t last_start = 0;
    for (int i = 1; i <= count; ++i) {
        const Track* track = cd_get_track(cd.get(), i);
        if (!track) throw Error(where + ": track " + std::to_string(numbers[size_t(i) - 1]) + " is missing");
        const char* name = track_get_filename(track);
        if (!name) throw Error(where + ": track " + std::to_string(numbers[size_t(i) - 1]) + " has no file");
        // Start times count from the beginning of their own file, so a new file moves the base
        // past the whole previous one: after a first file of 1000 frames it goes from 150 to 1150.
        // This must come before file_name and previous are updated.
        if (file_name && std::strcmp(name, file_name) != 0) file_base += frames_in(previous);
        // Consecutive tracks in one file add it to the list once.
        if (track_files && (!file_name || std::strcmp(name, file_name) != 0))
            track_files->push_back(find_file(dir, name));
        file_name = name;
        long start = track_get_start(track);
        if (start < 0 || track_get_index(track, 1) < 0)
            throw Error(where + ": track " + std::to_string(numbers[size_t(i) - 1]) + " has no INDEX 01");
        // A PREGAP without INDEX 00 is silence that is not in the file.
        if (track_get_index(track, 0) < 0 && track_get_zero_pre(track) > 0)
            shift += uint64_t(track_get_zero_pre(track));
        // In the first file, a start of 10000 after a 150-frame PREGAP gives 150 + 150 + 10000 =
        // 10300.
        uint64_t at = file_base + shift + uint64_t(start);
        // Starts must strictly increase, and the upper bound is tested before the value is
        // narrowed to 32 bits below.
        if (at > kMaxFrames || (i > 1 && at <= last_start))
            throw Error(where + ": track " + std::to_string(numbers[size_t(i) - 1]) + " starts out of order");
        pc::CdTrack t;
        t.number = uint8_t(numbers[size_t(i) - 1]);
        t.start = uint32_t(at);
        t.data = track_get_mode(track) != MODE_AUDIO;
        disc.tracks.push_back(t);
        if (data && t.data) {
            if (i > 1) {
                // A later data track is accepted only when track 1 has already filled in the
                // layout. Callers that pass no data pointer skip this check.
                if (!*data)
                    throw Error(where + ": track " + std::to_string(numbers[size_t(i) - 1]) +
                                " holds data: the disc's files are read from a data track 1 only");
            } else {
                pc::disc::TrackLayout layout;
                layout.file = find_file(dir, name);
                if (!data_framing(track_get_mode(track), layout))
                    throw Error(where +
                                ": track 1 holds data in a mode whose files cannot be read "
                                "(MODE1/2048, MODE1/2352, MODE2/2352 or MODE2/2336)");
                // The byte offset of the track's first frame, headers included: a start of 150 at
                // 2352 bytes is 352800.
                layout.first_byte = uint64_t(start) * layout.frame_bytes;
                *data = layout;
            }
        }
        // The data track ends, at the latest, where the next track in its file starts.
        if (data && *data && i == 2 && std::strcmp(name, track_get_filename(cd_get_track(cd.get(), 1))) == 0) {
            // Dividing gives back track 1's start frame. Both starts count within the same file,
            // so starts of 0 and 9000 leave 9000 frames, and a second start that is not later
            // gives 0 instead of wrapping.
            uint64_t first = (*data)->first_byte / (*data)->frame_bytes;
            (*data)->frames =
                uint32_t(std::min<uint64_t>(uint64_t(start) > first ? uint64_t(start) - first : 0, UINT32_MAX));
        }
        // Added after this track's position is fixed, so a POSTGAP moves only what follows it.
        if (track_get_zero_post(track) > 0) shift += uint64_t(track_get_zero_post(track));
        last_start = at;
        previous = track;
    }

    const Track* last = previous;
    long length = track_get_length(last);
    uint64_t post = track_get_zero_post(last) > 0 ? uint64_t(track_get_zero_post(last)) : 0;
    // With a known length the POSTGAP is added here, because last_start was taken before it. In
    // the other case shift already contains it, and adding post again would count it twice.
    uint64_t leadout = length > 0 ? last_start + uint64_t(length) + post : file_base + shift + frames_in(last);
    // Also keeps the lead-out within the range that the 32-bit cast below can hold.
    if (leadout <= last_start || leadout > kMaxFrames) throw Error(where + ": the last track ends before it starts");
    disc.leadout = uint32_t(leadout);
    return disc;
}

}  // namespace host
