/*
 * Works out where the installer's medium is and what it holds. names_medium() and
 * medium_given_as_argument() examine the command line, cd_drive_devices() lists the drives, and
 * disc_holding() goes through such a list, mounting each readable disc as D: of a throwaway
 * machine. The file lookup itself goes through dos_file_exists(), so the emulated DOS decides
 * whether a name is found.
 */
#include "host/run/medium.h"

#include <fcntl.h>
#if QUARVEL_CD_DRIVES
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "host/disc/disc.h"
#include "host/base/error.h"
#include "pc/dos.h"

namespace host {

namespace fs = std::filesystem;

std::string medium_given_as_argument(const std::vector<std::string>& dos_args, const fs::path& cwd) {
    if (dos_args.empty() || dos_args[0].empty() || dos_args[0].find('/') != std::string::npos) return "";
    const std::string& name = dos_args[0];
    std::error_code ec;
    const fs::path path = cwd / name;
    const bool folder = fs::is_directory(path, ec);
    // The image test is made on regular files alone; a name that is neither a folder nor a disc
    // image gives no note.
    if (!folder && !(fs::is_regular_file(path, ec) && is_disc_image(path))) return "";
    return "'" + name + "' is taken for an argument of the installer, not for its medium: name the " +
           (folder ? "folder" : "disc image") + " with --medium " + name + " (or as ./" + name + ")";
}

bool names_medium(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        // Without a '=' find() gives npos and the whole argument is the name. Both "--drive=D=x"
        // and "--drive D=x" thus yield the value "D=x", the second from the next argument.
        const std::string name = a.substr(0, a.find('='));
        if (name == "--medium" || name == "--cwd") return true;
        if (name == "--drive") {
            std::string value = a.size() > name.size() ? a.substr(name.size() + 1)
                                : i + 1 < args.size()  ? args[i + 1]
                                                       : "";
            // The cast matters: toupper() is undefined for a negative char, as a byte of a UTF-8
            // path can be. A lower-case d counts too.
            if (!value.empty() && std::toupper(static_cast<unsigned char>(value[0])) == 'D') return true;
        }
    }
    return false;
}

bool dos_file_exists(const pc::MachineConfig& config, const std::string& dos_file) {
    // Copies just the drives and the starting place, which decide how a DOS path resolves, and
    // turns extras such as XMS and the mouse off for this short-lived machine.
    pc::MachineConfig probe;
    probe.drives = config.drives;
    probe.cd_drives = config.cd_drives;
    probe.start_drive = config.start_drive;
    probe.start_dir = config.start_dir;
    probe.xms_kb = 0;
    probe.mouse = false;
    probe.vesa.present = false;
    pc::Machine machine(probe);
    pc::DosFile* f = machine.dos().open(dos_file.c_str(), "rb");
    if (!f) return false;
    machine.dos().close(f);
    return true;
}

std::vector<fs::path> cd_drive_devices() {
    std::vector<fs::path> out;
    // A build without CD drives (WebAssembly) has none.
    if (!QUARVEL_CD_DRIVES) return out;
    std::error_code ec;
    for (int n = 0; n < 16; ++n) {
        fs::path p = "/dev/sr" + std::to_string(n);
        if (fs::exists(p, ec)) out.push_back(p);
    }
    fs::path link = "/dev/cdrom";
    if (fs::exists(link, ec)) {
        fs::path target = fs::canonical(link, ec);
        bool known = false;
        // /dev/cdrom is usually a link: if it resolves to /dev/sr0, already listed, it is left
        // out. When it cannot be resolved, `ec` is set and the link is listed by its own name.
        for (const fs::path& p : out) known |= !ec && p == target;
        if (!known) out.push_back(link);
    }
    return out;
}

namespace {

// A CD drive says whether it holds a readable disc without spinning up or
// waiting for one; any other block device is read.
bool drive_ready(const fs::path& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return false;
    // Anything but a block device, such as an image file, has no drive status to ask for and goes
    // straight to loading.
    if (!S_ISBLK(st.st_mode)) return true;
#if QUARVEL_CD_DRIVES
    // O_NONBLOCK lets the open succeed on a drive with no disc in it, so that its status can be
    // asked.
    int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    // A negative status means the request failed, as on a block device that is no CD drive; such a
    // device is read anyway.
    return status == CDS_DISC_OK || status < 0;
#else
    return false;
#endif
}

}  // namespace

std::optional<fs::path> disc_holding(const std::vector<fs::path>& devices, const std::string& file) {
    for (const fs::path& device : devices) {
        if (!drive_ready(device)) continue;
        pc::MachineConfig config;
        pc::CdDriveConfig drive;
        // Drives count from A as 0, so D is 3, matching the "D:\" path looked up below.
        drive.drive_number = 'D' - 'A';
        try {
            drive.disc = load_disc(device, device.string());
        } catch (const std::exception&) {
            continue;
        }
        // A disc that loads but offers no file system cannot hold the file, so the next device is
        // tried.
        if (!drive.disc->files) continue;
        config.cd_drives.push_back(drive);
        if (dos_file_exists(config, "D:\\" + file)) return device;
    }
    return std::nullopt;
}

}  // namespace host
