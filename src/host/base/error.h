// A failure of the host layer that ends the run with a one-line message
// (bad option, unreadable input file, a capture that cannot be written).
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace host
