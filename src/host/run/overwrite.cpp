#include "host/run/overwrite.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "host/record/file_identity.h"
#include "host/base/error.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace {

using NamedFile = Settings::NamedFile;

// The names a capture writes in its folder: NNNNNN.png and timing.tsv.
bool capture_name(const std::string& name) {
    if (name == "timing.tsv") return true;
    if (name.size() != 10 || name.compare(6, 4, ".png") != 0) return false;
    for (size_t i = 0; i < 6; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// The host files the DOS arguments name as DOS paths, on the drives as the
// run maps them and from its start directory.
std::vector<NamedFile> dos_argument_files(const Settings& settings, const std::vector<std::string>& also_read) {
    std::vector<NamedFile> out;
    if (settings.dos_argv.size() < 2 && also_read.empty()) return out;
    pc::MachineConfig cfg;
    cfg.drives = settings.machine.drives;
    cfg.cd_drives = settings.machine.cd_drives;
    cfg.start_drive = settings.machine.start_drive;
    cfg.start_dir = settings.machine.start_dir;
    cfg.xms_kb = 0;
    cfg.mouse = false;
    cfg.vesa.present = false;
    pc::Machine probe(cfg);
    for (size_t i = 1; i < settings.dos_argv.size(); ++i) {
        const std::string& arg = settings.dos_argv[i];
        if (arg.empty()) continue;
        if (auto host = probe.dos().resolve(arg, true))
            out.push_back({*host, "the file " + pc::cp437_to_utf8(arg) + " of the DOS command line"});
    }
    for (const std::string& name : also_read) {
        if (auto host = probe.dos().resolve(name, true))
            out.push_back({*host, "the file " + pc::cp437_to_utf8(name) + ", which the program reads"});
    }
    return out;
}

struct Output {
    const NamedFile* named;
    bool capture;
    std::optional<FileIdentity> id;
};

}  // namespace

void refuse_outputs_over_inputs(const Settings& settings, bool d_is_medium, const std::vector<std::string>& also_read) {
    if (settings.outputs.empty()) return;
    std::vector<Output> outputs;
    for (const NamedFile& o : settings.outputs) {
        const bool capture = o.shown.rfind("--capture ", 0) == 0;
        outputs.push_back({&o, capture, identity_of(o.path)});
    }
    // Only regular files and folders are compared: a device or a pipe (a
    // terminal, /dev/stdout) may be an input and an output at once.
    auto comparable = [](const std::optional<FileIdentity>& id) {
        return id && (!id->exists() || id->regular || id->folder);
    };
    // But two outputs into one pipe would reach its reader as one stream, mixed.
    auto one_stream = [](const std::optional<FileIdentity>& id) { return id && id->pipe; };

    // Two outputs in one place, or one among a capture's pictures.
    for (size_t a = 0; a < outputs.size(); ++a) {
        for (size_t b = a + 1; b < outputs.size(); ++b) {
            const Output &x = outputs[a], &y = outputs[b];
            bool clash = ((comparable(x.id) && comparable(y.id)) || (one_stream(x.id) && one_stream(y.id))) &&
                         x.id->same(*y.id);
            for (const Output* folder : {&x, &y}) {
                const Output* file = folder == &x ? &y : &x;
                if (!folder->capture || !folder->id || file->capture) continue;
                auto place = place_of_file(file->named->path);
                if (place && capture_name(place->name) && folder->id->exists() && place->folder.same(*folder->id))
                    clash = true;
            }
            if (clash)
                throw Error(x.named->shown + " and " + y.named->shown +
                            " are one file: each output needs a file of its own");
        }
    }

    // An output over a file the run reads.
    std::vector<NamedFile> inputs = settings.inputs;
    for (NamedFile& f : dos_argument_files(settings, also_read)) inputs.push_back(std::move(f));
    for (const NamedFile& in : inputs) {
        auto in_id = identity_of(in.path);
        if (!in_id || !in_id->exists() || !in_id->regular) continue;
        for (const Output& o : outputs) {
            bool clash = false;
            if (o.capture) {
                auto place = place_of_file(in.path);
                clash = o.id && o.id->exists() && place && capture_name(place->name) && place->folder.same(*o.id);
            } else {
                clash = comparable(o.id) && o.id->same(*in_id);
            }
            if (clash)
                throw Error(o.named->shown + (o.capture ? " would write over " : " is ") + in.shown +
                            ": an output may not replace what the run reads");
        }
    }

    // An output inside a drive the run reads from, or the machine's own disk.
    for (const auto& [letter, spec] : settings.machine.drives) {
        const std::filesystem::path& folder = spec.folder;
        if (folder.empty()) continue;
        const bool source = spec.read_only || (letter == 'D' && d_is_medium);
        if (!source && letter != 'C') continue;
        auto id = identity_of(folder);
        if (!id || !id->exists()) continue;
        for (const Output& o : outputs) {
            if (!lies_in(o.named->path, *id)) continue;
            const std::string drive = std::string(1, letter) + ": (" + folder.string() + ")";
            throw Error(o.named->shown + " is inside drive " + drive +
                        (source ? ", which the run reads" : ", the machine's disk, which the program writes") +
                        ": an output goes outside the drives' folders");
        }
    }
}

}  // namespace host
