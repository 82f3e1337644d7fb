/*
 * Reads a whole file into memory in 64 KB pieces and gives up with a host::Error as soon as the
 * total would pass the limit. Since no size is asked for beforehand, pipes and devices work too.
 */
#include "host/base/read_limited.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/base/error.h"

namespace host {

namespace {

std::string amount(size_t bytes) {
    if (bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
}

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string read_limited(const std::filesystem::path& file, const std::string& what, size_t limit,
                         const std::string& shown) {
    const std::string name = shown.empty() ? what + " " + file.string() : shown;
    std::unique_ptr<std::FILE, Closer> in(std::fopen(file.c_str(), "rb"));
    if (!in) throw Error("cannot read " + name + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
        // The text never exceeds the limit, so the subtraction cannot wrap; a file of exactly the
        // limit passes.
        if (n > limit - text.size()) throw Error(name + ": larger than the limit of " + amount(limit));
        text.append(buffer, n);
        // A short count means either the end or an error; ferror below tells which.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(in.get())) throw Error("cannot read " + name + ": " + std::strerror(errno ? errno : EIO));
    return text;
}

}  // namespace host
