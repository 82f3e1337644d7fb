// Read before every C++ source of the build for WebAssembly: what the C and
// C++ libraries of Debian's emscripten lack of the native ones that the
// platform is written against, in their native forms.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

// The directory records of getdents64 are musl's struct dirent.
#ifndef dirent64
#define dirent64 dirent
#endif
#undef getdents64
inline ssize_t getdents64(int fd, void* buffer, size_t bytes) {
    return ::getdents(fd, static_cast<struct dirent*>(buffer), bytes);
}

#ifndef __cpp_lib_smart_ptr_for_overwrite
namespace std {
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}
template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() { return unique_ptr<T>(new T); }
}  // namespace std
#endif

// Numbers with a fraction from text, as std::from_chars reads them in the
// general format: no leading blanks or '+', no hexadecimal; the C library's
// strtod does the rest (its locale is always "C" here).
#if !defined(__cpp_lib_to_chars) && defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 17000
namespace std {
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || *digits == '+' || std::isspace(static_cast<unsigned char>(*digits)))
        return {first, errc::invalid_argument};
    const string text(first, last);
    const size_t hex = size_t(digits - first) + 1;
    const string taken = text.size() > hex && text[hex - 1] == '0' && (text[hex] == 'x' || text[hex] == 'X')
                             ? text.substr(0, hex)
                             : text;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(taken.c_str(), &end);
    if (end == taken.c_str()) return {first, errc::invalid_argument};
    const char* stop = first + (end - taken.c_str());
    if (errno == ERANGE) return {stop, errc::result_out_of_range};
    value = v;
    return {stop, errc()};
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format format = chars_format::general) {
    double d = 0;
    from_chars_result r = from_chars(first, last, d, format);
    if (r.ec == errc() && std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38)
        return {r.ptr, errc::result_out_of_range};
    if (r.ec == errc()) value = float(d);
    return r;
}
}  // namespace std
#endif
