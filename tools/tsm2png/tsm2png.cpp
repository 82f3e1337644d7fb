/*
 * Runs the installer's picture reader inside a virtual PC and copies what it drew out of video
 * memory. decode first has place find a folder and a DOS name for the file, then mounts that
 * folder as drive D:, sets the 640 x 480 mode and lets the reader draw at the top left corner. The
 * visible rows and the palette are copied out before the machine goes away at the end of decode.
 */
#include "tsm2png/tsm2png.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "pictures/pcx.h"
#include "vesa/vesa.h"

namespace fs = std::filesystem;

namespace tsm2png {

namespace {

// The cast is needed because toupper is undefined for negative values, which a plain char above
// 7Fh can have.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A folder of its own for a file whose name DOS cannot see.
struct Scratch {
    // Stays empty when the file is used where it lies, and then the destructor deletes nothing.
    fs::path dir;
    ~Scratch() {
        if (dir.empty()) return;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The file as the virtual PC's drive D: sees it: its own folder when its name
// is a DOS name that nothing else there shares, otherwise a copy.
bool place(const fs::path& in, Scratch& scratch, fs::path& folder, std::string& name, std::string* error) {
    std::error_code ec;
    fs::path abs = fs::absolute(in, ec);
    std::string host_name = abs.filename().string();
    std::string up = upper(host_name);
    bool usable = pc::valid_83_name(up);
    if (usable) {
        // On a host that tells case apart, Cat.pcx and CAT.PCX can lie side by side but are one
        // name to DOS, so either of them is copied instead. A folder that cannot be listed leads
        // to a copy as well.
        for (fs::directory_iterator it(abs.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            std::string other = it->path().filename().string();
            if (other != host_name && upper(other) == up) usable = false;
        }
        if (ec) usable = false;
    }
    if (usable) {
        folder = abs.parent_path();
        name = up;
        return true;
    }
    std::random_device rd;
    // Set before the folder is made, so the destructor also cleans up when the copying fails.
    scratch.dir = fs::temp_directory_path() / ("quarvel-tsm2png-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(scratch.dir, ec);
    if (!ec) fs::copy_file(abs, scratch.dir / "PICTURE.PCX", ec);
    if (ec) {
        if (error) *error = in.string() + ": " + ec.message();
        return false;
    }
    folder = scratch.dir;
    name = "PICTURE.PCX";
    return true;
}

}  // namespace

bool decode(const fs::path& in, Decoded& out, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(in, ec) || !std::ifstream(in, std::ios::binary)) {
        if (error) *error = in.string() + ": cannot open the file";
        return false;
    }
    // Declared before the machine, so it is destroyed after it, and a copied picture stays in
    // place as long as drive D: exists.
    Scratch scratch;
    fs::path folder;
    std::string name;
    if (!place(in, scratch, folder, name, error)) return false;

    pc::MachineConfig cfg;
    cfg.drives['D'] = folder;
    cfg.start_drive = 'D';
    cfg.xms_kb = 0;
    cfg.mouse = false;
    cfg.call_cost = 0;
    pc::Machine machine(cfg);
    inst::reset_state();
    inst::pcx_reset_state();
    if (!inst::set_640_480()) {
        if (error) *error = "the virtual screen has no 640 x 480 mode";
        return false;
    }
    auto* pal = static_cast<uint8_t*>(pc::farmalloc(768));
    inst::pcx_o pic;
    pic.type = 0;
    pic.lpal = pal;
    pic.x = 0;
    pic.y = 0;
    int32_t got = inst::loadpcx("", name.c_str(), &pic);
    // Both corners are inclusive, hence the + 1: columns 0 to 319 make a width of 320.
    int width = int(pic.x) - pic.sx + 1, height = int(pic.y) - pic.sy + 1;
    if (got == 0 || height < 1) {
        if (error) *error = in.string() + (got == 0 ? ": not a picture the reader takes" : ": the picture has no rows");
        return false;
    }
    // Filled locally and moved at the end, so the caller's out is unchanged after a failure.
    Decoded d;
    d.result = got;
    d.width = width;
    d.height = height;
    d.shown_width = std::min(width, int(inst::kPcxColumns));
    d.shown_height = std::min(height, int(inst::kPcxRows));
    pc::VideoMemory vram = machine.vga().vram();
    d.pixels.resize(size_t(d.shown_width) * size_t(d.shown_height));
    // Screen rows are 640 bytes apart but the result is packed: for a picture 320 wide, row 2 is
    // copied from offset 1280 to offset 640.
    for (int y = 0; y < d.shown_height; ++y)
        std::copy_n(vram.begin() + long(y) * 640, d.shown_width, d.pixels.begin() + long(y) * d.shown_width);
    std::copy_n(pal, 768, d.dac.begin());
    out = std::move(d);
    return true;
}

}  // namespace tsm2png
