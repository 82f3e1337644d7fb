// Disc images: the CD drive's file system opens them, checking every
// structure, then every folder is listed and every file read.
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/disc/volume.h"

namespace {

// Reads stay bounded however many entries share the image's sectors.
constexpr uint64_t kReadBudget = 4 << 20;

// Each folder's entries once: a link to a folder shows the same entries.
void walk(const pc::disc::Volume& v, const pc::disc::Node& folder, uint64_t& budget,
          std::set<std::pair<uint32_t, uint32_t>>& seen) {
    if (!seen.insert({folder.first, folder.count}).second) return;
    for (const pc::disc::Node& n : v.entries(folder)) {
        if (v.find(folder, n.name) != &n) __builtin_trap();  // every entry is found by its name
        if (n.dir) {
            walk(v, n, budget, seen);
            continue;
        }
        char buf[4096];
        for (uint64_t at = 0; at < n.size && budget > 0; at += sizeof buf) {
            int64_t got = v.read(n, at, buf, sizeof buf);
            if (got <= 0) break;
            budget -= std::min<uint64_t>(budget, uint64_t(got));
        }
        v.read(n, n.size ? n.size - 1 : 0, buf, 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto file = fuzz::fresh_folder("iso") / "disc.iso";
    fuzz::write_file(file, data, size);
    pc::disc::TrackLayout layout;
    layout.file = file;
    try {
        auto v = pc::disc::Volume::open(layout, "disc.iso");
        uint64_t budget = kReadBudget;
        std::set<std::pair<uint32_t, uint32_t>> seen;
        walk(*v, v->root(), budget, seen);
    } catch (const pc::disc::BadImage&) {
    }
    return 0;
}
