#include "host/disc/disc.h"

#if QUARVEL_CD_DRIVES
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "host/disc/cue.h"
#include "host/base/error.h"
#include "pc/disc/volume.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Two seconds at 75 frames each. libcdio counts sectors from 0 after the lead-in, so a track at
// LSN 0 starts at 150 here.
constexpr uint32_t kLeadIn = 150;  // frames before the first track

// Goes by the name alone, in any case: "GAME.CUE" counts, and the contents are not read.
bool cue_name(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".cue";
}

std::shared_ptr<const pc::disc::Volume> open_files(const pc::disc::TrackLayout& layout, const std::string& shown) {
    try {
        return pc::disc::Volume::open(layout, shown);
    } catch (const pc::disc::BadImage& e) {
        throw Error(e.what());
    }
}

#if QUARVEL_CD_DRIVES
// libcdio reports through a handler of its own, which by default writes to
// standard output and ends the process on an error: this one keeps quiet,
// and the callers say what went wrong. Called before any use of libcdio.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        cdio_log_set_handler([](cdio_log_level_t level, const char*) {
            if (level == CDIO_LOG_ASSERT) std::abort();
        });
        cdio_loglevel_default = CDIO_LOG_ASSERT;
    });
}

struct CdioCloser {
    void operator()(CdIo_t* p) const { cdio_destroy(p); }
};

// A drive's table of contents, and the files of its data track 1. A block
// device that is no CD drive (an image on a loop device) is one data track.
pc::CdDisc drive_disc(const fs::path& device, const std::string& shown) {
    // A CD drive says whether it holds a disc before anything is read.
    if (int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        ::close(fd);
        if (status == CDS_NO_DISC || status == CDS_TRAY_OPEN)
            throw Error(shown + ": a CD drive without a disc (" +
                        (status == CDS_TRAY_OPEN ? "its tray is open" : "no disc") + ")");
    } else if (errno == ENOMEDIUM) {
        throw Error(shown + ": a drive without a disc");
    }
    quiet_library();
    pc::CdDisc disc;
    pc::disc::TrackLayout layout;
    layout.file = device;
    std::unique_ptr<CdIo_t, CdioCloser> cd(cdio_open(device.c_str(), DRIVER_DEVICE));
    track_t first = CDIO_INVALID_TRACK, last = CDIO_INVALID_TRACK;
    if (cd) {
        first = cdio_get_first_track_num(cd.get());
        last = cdio_get_last_track_num(cd.get());
    }
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first > last || last > 99) {
        disc.files = open_files(layout, shown);
        disc.tracks.push_back({1, kLeadIn, true});
        disc.leadout = kLeadIn + disc.files->sectors();
        return disc;
    }
    for (track_t t = first; t <= last; ++t) {
        lsn_t at = cdio_get_track_lsn(cd.get(), t);
        if (at < 0) throw Error(shown + ": no disc in the drive, or its table of contents cannot be read");
        disc.tracks.push_back(
            {uint8_t(t), uint32_t(at) + kLeadIn, cdio_get_track_format(cd.get(), t) != TRACK_FORMAT_AUDIO});
    }
    lsn_t end = cdio_get_track_lsn(cd.get(), CDIO_CDROM_LEADOUT_TRACK);
    if (end < 0 || uint32_t(end) + kLeadIn <= disc.tracks.back().start)
        throw Error(shown + ": the disc's table of contents has no end");
    disc.leadout = uint32_t(end) + kLeadIn;
    cd.reset();
    if (first == 1 && disc.tracks.front().data) {
        // The drive reads the data track as 2048-byte sectors from its start.
        layout.frames = (disc.tracks.size() > 1 ? disc.tracks[1].start : disc.leadout) - disc.tracks.front().start;
        disc.files = open_files(layout, shown);
    }
    return disc;
}
#else
// A build without CD drives (WebAssembly) reads discs only as images.
pc::CdDisc drive_disc(const fs::path&, const std::string& shown) {
    throw Error(shown + ": CD drives are not part of this build: use a CD image .iso or a cue sheet .cue");
}
#endif

}  // namespace

pc::CdDisc load_disc(const fs::path& path, const std::string& shown, std::vector<fs::path>* read) {
    if (read) read->push_back(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (path.lexically_normal().string().rfind("/dev/", 0) == 0)
            throw Error(shown + ": no such drive (this machine has no device " + path.string() + ")");
        throw Error(shown + ": no such file");
    }
    if (S_ISDIR(st.st_mode))
        throw Error(shown +
                    ": a folder, not a disc (a CD image .iso, a cue sheet .cue or a CD drive such as /dev/sr0)");
    if (S_ISBLK(st.st_mode)) return drive_disc(path, shown);
    if (!S_ISREG(st.st_mode)) throw Error(shown + ": not a CD image or a CD drive");
    if (cue_name(path)) {
        std::optional<pc::disc::TrackLayout> data;
        pc::CdDisc disc = load_cue(path, &data, shown, read);
        if (data) disc.files = open_files(*data, shown);
        return disc;
    }
    pc::disc::TrackLayout layout;
    layout.file = path;
    pc::CdDisc disc;
    disc.files = open_files(layout, shown);
    disc.tracks.push_back({1, kLeadIn, true});
    disc.leadout = kLeadIn + disc.files->sectors();
    return disc;
}

bool is_disc_image(const fs::path& file) {
    if (cue_name(file)) return true;
    std::ifstream in(file, std::ios::binary);
    // The primary volume descriptor at sector 16: of 2048-byte sectors, or
    // of raw frames with their MODE1 or MODE2 headers.
    for (uint64_t at : {uint64_t(16 * 2048 + 1), uint64_t(16 * 2352 + 17), uint64_t(16 * 2352 + 25)}) {
        // "CD001" follows the descriptor's type byte, hence the 1 in 2048-byte sectors. Raw frames
        // put 16 bytes of sync and header before it (17), and MODE2 adds an 8-byte subheader (25).
        char id[5] = {};
        // A failed read at the previous offset leaves the stream's fail bit set, and seekg would
        // then fail too.
        in.clear();
        if (in.seekg(std::streamoff(at)) && in.read(id, 5) && std::memcmp(id, "CD001", 5) == 0) return true;
    }
    return false;
}

}  // namespace host
