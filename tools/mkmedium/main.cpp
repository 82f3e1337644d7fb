// mkmedium: writes the demo installation medium into a folder.
//
//   mkmedium OUT ASSETS SONGS INTRO
//
// OUT receives the medium (emptied first when it already holds one), ASSETS
// is the folder with READ.ME, ANI.TXT and TARVENT.INS, SONGS holds titel.dat
// and intro.dat, INTRO the eleven intro animations.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "art.h"
#include "cli/tool_cli.h"

namespace fs = std::filesystem;
using namespace mkmedium;

namespace {

const char* const kIntro[] = {"akt1", "vorn", "akt2", "kelm", "akt3", "wu", "tq2", "dorn", "nimbo", "akt4", "akt5"};

bool fail(const std::string& what) {
    std::fprintf(stderr, "mkmedium: %s\n", what.c_str());
    return false;
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return f ? true : fail("cannot write " + path.string());
}

bool read_bytes(const fs::path& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail("cannot read " + path.string());
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Text files get DOS line ends on the medium.
std::string dos_lines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

bool copy_text(const fs::path& from, const fs::path& to) {
    std::string text;
    return read_bytes(from, text) && write_bytes(to, dos_lines(text));
}

bool copy_one(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec ? fail("cannot copy " + from.string() + ": " + ec.message()) : true;
}

// A stand-in for a file of the game: plain text that says what it is,
// repeated to the given size so that the copy run has something to carry.
std::string placeholder(const std::string& name, const std::string& stands_for, size_t size) {
    std::string head = "QUARVEL DEMO MEDIUM - " + name + "\r\n" + "This file is a placeholder for " + stands_for +
                       ".\r\n" + "It holds no program and no game data; it only gives the installer\r\n" +
                       "something to copy. Diese Datei ist ein Platzhalter des Demo-Mediums.\r\n";
    std::string out = head;
    for (int line = 1; out.size() < size; ++line) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s placeholder line %06d ................................\r\n", name.c_str(),
                      line);
        out += buf;
    }
    return out;
}

// Empties OUT, but only when it is new, empty, or an earlier medium.
bool prepare(const fs::path& out) {
    std::error_code ec;
    if (fs::exists(out, ec)) {
        if (!fs::is_directory(out, ec)) return fail(out.string() + " is not a folder");
        // A folder holding no file at all (only empty folders, as a medium
        // cut short leaves it) counts as empty.
        bool empty = true;
        for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_directory(ec)) {
                empty = false;
                break;
            }
        }
        if (!empty && !fs::exists(out / "TARVENT.INS", ec))
            return fail(out.string() + " holds files that are not a medium; not touching it");
        for (const auto& entry : fs::directory_iterator(out, ec)) fs::remove_all(entry.path(), ec);
        if (ec) return fail("cannot empty " + out.string() + ": " + ec.message());
    }
    for (const char* sub : {"RES", "GRF", "MUS", "ANI"}) {
        fs::create_directories(out / sub, ec);
        if (ec) return fail("cannot create " + (out / sub).string() + ": " + ec.message());
    }
    return true;
}

bool build(const fs::path& out, const fs::path& assets, const fs::path& songs, const fs::path& intro) {
    if (!prepare(out)) return false;

    // Root: the texts, the install list and the game's programs.
    bool ok = copy_text(assets / "READ.ME", out / "READ.ME") && copy_text(assets / "ANI.TXT", out / "ANI.TXT") &&
              copy_text(assets / "TARVENT.INS", out / "TARVENT.INS");
    ok = ok && write_bytes(out / "QUARVEL.EXE", placeholder("QUARVEL.EXE", "the game's start program", 3000));
    ok = ok && write_bytes(out / "BELM.EXE", placeholder("BELM.EXE", "a program of the game", 2200));
    ok = ok && write_bytes(out / "OSTK.EXE", placeholder("OSTK.EXE", "a program of the game", 1800));

    // RES: the installer's pictures and title music, and resources of the game.
    if (ok && !write_pcx(out / "RES" / "TESSMAR.TSM", make_logo())) ok = fail("cannot write the logo");
    if (ok && !write_pcx(out / "RES" / "VER_RES.TSM", make_sheet())) ok = fail("cannot write the resource sheet");
    ok = ok && copy_one(songs / "titel.dat", out / "RES" / "TITEL.DAT");
    ok = ok && write_bytes(out / "RES" / "W_NEST.TSM", placeholder("W_NEST.TSM", "a picture of the game", 4000));
    ok = ok && write_bytes(out / "RES" / "KARTE.TSM", placeholder("KARTE.TSM", "the game's map picture", 6000));

    // GRF: graphics of the game; LAND.DAX is larger than 64 KB.
    ok = ok && write_bytes(out / "GRF" / "KU.DAX", placeholder("KU.DAX", "graphics data of the game", 5000));
    ok = ok && write_bytes(out / "GRF" / "LAND.DAX", placeholder("LAND.DAX", "landscape graphics", 100000));
    ok = ok && write_bytes(out / "GRF" / "FIGUR.DAX", placeholder("FIGUR.DAX", "figure graphics", 12000));

    // MUS: music of the game.
    ok = ok && copy_one(songs / "titel.dat", out / "MUS" / "TITEL.DAT");
    ok = ok && write_bytes(out / "MUS" / "SPIEL.MUS", placeholder("SPIEL.MUS", "the game's music", 8000));

    // ANI: the intro, played by the animation player straight from here.
    for (const char* name : kIntro) {
        std::string upper = name;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        ok = ok && copy_one(intro / (std::string(name) + ".fli"), out / "ANI" / (upper + ".FLI"));
    }
    ok = ok && copy_one(songs / "intro.dat", out / "ANI" / "INTRO.DAT");
    ok = ok && write_bytes(out / "ANI" / "FOLGE.TXT",
                           dos_lines("QUARVEL DEMO MEDIUM - FOLGE.TXT\n"
                                     "The intro's animations in playing order:\n"
                                     "AKT1 VORN AKT2 KELM AKT3 WU TQ2 DORN NIMBO AKT4 AKT5\n"
                                     "Start the player in this folder with the song named in lower\n"
                                     "case, fli intro.dat: only a lower-case .dat names the song\n"
                                     "(INTRO.DAT would be taken for an animation).\n"));
    return ok;
}

}  // namespace

const char kHelp[] =
    "Usage: mkmedium OUT ASSETS SONGS INTRO\n"
    "Writes the demo installation medium into the folder OUT (emptied first when\n"
    "it holds one): the logo and resource pictures, placeholder game files, the\n"
    "texts and install list from ASSETS, the songs titel.dat and intro.dat from\n"
    "SONGS and the eleven intro animations from INTRO.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, "mkmedium", kHelp)) return *status;
    for (int i = 1; i < argc; ++i)
        if (toolcli::is_option(argv[i]))
            return toolcli::usage_error("mkmedium", std::string("unknown option ") + argv[i]);
    if (argc != 5) return toolcli::usage_error("mkmedium", "four folders are needed: OUT ASSETS SONGS INTRO");
    if (auto status = toolcli::refuse_folder_over_inputs("mkmedium", argv[1], {argv[2], argv[3], argv[4]}))
        return *status;
    return build(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
