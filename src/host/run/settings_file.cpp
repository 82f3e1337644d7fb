#include "host/run/settings_file.h"

#include <ini.h>

#include <algorithm>
#include <charconv>

#include "host/base/error.h"
#include "host/run/options.h"
#include "host/base/read_limited.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// A settings file is a few lines; more is a mistake, not settings.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
// inih's own limit is 200 bytes a line, the line break included.
constexpr size_t kMaxLine = 190;

struct Reader {
    const Environment& env;
    FileSettings out;
    std::string problem;  // the first line's trouble
};

// A '#' after a blank ends the value, as a ';' does (the reader's own
// rule): "scale = sharp   # the default".
std::string without_comment(std::string value) {
    for (size_t at = value.find('#'); at != std::string::npos; at = value.find('#', at + 1)) {
        if (at > 0 && (value[at - 1] == ' ' || value[at - 1] == '\t')) {
            value.resize(at);
            break;
        }
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    return value;
}

bool yes_no(const std::string& v, bool& out) {
    for (const char* y : {"yes", "true", "on", "1"}) {
        if (v == y) return out = true, true;
    }
    for (const char* n : {"no", "false", "off", "0"}) {
        if (v == n) return out = false, true;
    }
    return false;
}

// Returns 0 (an error for inih) with the reason kept for the message.
int take(void* user, const char* section, const char* name_c, const char* value_c) {
    Reader& r = *static_cast<Reader*>(user);
    auto fail = [&](const std::string& why) {
        if (r.problem.empty()) r.problem = why;
        return 0;
    };
    const std::string name = name_c, value = without_comment(value_c);
    if (section && *section) return fail("no sections are known ([" + std::string(section) + "])");
    if (name == "scale") {
        if (value == "sharp") r.out.scaling = Scaling::Sharp;
        else if (value == "integer") r.out.scaling = Scaling::Integer;
        else if (value == "nearest") r.out.scaling = Scaling::Nearest;
        else return fail("scale = " + value + ": expected sharp, integer or nearest");
    } else if (name == "fullscreen") {
        bool b = false;
        if (!yes_no(value, b)) return fail("fullscreen = " + value + ": expected yes or no");
        r.out.fullscreen = b;
    } else if (name == "volume") {
        int v = -1;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || p != value.data() + value.size() || v < 0 || v > 100)
            return fail("volume = " + value + ": expected 0 to 100");
        r.out.volume = v;
    } else if (name == "drive-c") {
        fs::path dir;
        if (value.rfind("~/", 0) == 0 && r.env.home.empty())
            return fail("drive-c = " + value + ": ~ stands for the home folder, and HOME is not set");
        if (value.rfind("~/", 0) == 0) dir = fs::path(r.env.home) / value.substr(2);
        else dir = value;
        if (!dir.is_absolute()) return fail("drive-c = " + value + ": an absolute folder (or ~/...) is needed");
        // Made when it is used, as the default drive C: is.
        r.out.drive_c = dir.lexically_normal();
    } else if (name == "sound") {
        if (value.empty()) return fail("sound needs default, none or a device's name");
        r.out.sound = value;
    } else {
        return fail("unknown setting '" + name + "' (scale, fullscreen, volume, drive-c, sound)");
    }
    return 1;
}

// What the reader would pass over without a word: a section header (it
// tells of one only with an entry, and at the entry's line) and whatever
// follows a NUL byte. Throws at the line it is on.
void check_structure(std::string_view text, const fs::path& name) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark, as the reader skips it
    bool entry_before = false;
    int number = 1;
    for (size_t at = 0; at <= text.size(); ++number) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        auto fail = [&](const std::string& why) {
            throw Error(name.string() + ":" + std::to_string(number) + ": " + why);
        };
        if (line.find('\0') != std::string_view::npos) fail("a NUL byte: not a text file");
        size_t start = line.find_first_not_of(" \t\r\f\v");
        if (start == std::string_view::npos || line[start] == '#' || line[start] == ';') continue;
        // An indented line after an entry continues it.
        if (line[start] == '[' && (start == 0 || !entry_before)) {
            size_t close = line.find_last_not_of(" \t\r\f\v");
            fail("no sections are known (" + std::string(line.substr(start, close + 1 - start)) + ")");
        }
        entry_before = true;
    }
}

}  // namespace

fs::path settings_file_path(const Environment& env) {
    if (env.config_home.empty()) return {};
    return fs::path(env.config_home) / "quarvel" / "quarvel.conf";
}

FileSettings parse_settings(std::string_view text, const fs::path& name, const Environment& env) {
    // The reader cuts longer lines in two (a folder's name cut short could
    // name another folder): they are refused here, with their number.
    int number = 1;
    for (size_t at = 0; at <= text.size(); ++number) {
        size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > kMaxLine)
            throw Error(name.string() + ":" + std::to_string(number) + ": longer than " + std::to_string(kMaxLine) +
                        " characters");
        at = end + 1;
    }
    check_structure(text, name);
    Reader r{env, {}, {}};
    r.out.file = name;
    std::string copy(text);
    int line = ini_parse_string(copy.c_str(), take, &r);
    if (line != 0) {
        // The reader goes on past a bad line: the reason is that of the
        // first bad line alone, read again up to it.
        size_t end = 0;
        for (int n = 0; n < line; ++n) {
            size_t nl = copy.find('\n', end);
            if (nl == std::string::npos) {
                end = copy.size();
                break;
            }
            end = nl + 1;
        }
        Reader first{env, {}, {}};
        std::string head = copy.substr(0, end);
        ini_parse_string(head.c_str(), take, &first);
        std::string why = first.problem.empty() ? "expected NAME = VALUE" : first.problem;
        throw Error(name.string() + ":" + std::to_string(line) + ": " + why);
    }
    return r.out;
}

FileSettings read_settings_file(const Environment& env) {
    fs::path file = settings_file_path(env);
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec)) return {};
    // Only a file: a pipe or a device there would hold every start up.
    if (!fs::is_regular_file(file, ec)) throw Error(file.string() + ": not a settings file (not a regular file)");
    return parse_settings(read_limited(file, "settings file", kMaxSettingsBytes), file, env);
}

}  // namespace host
