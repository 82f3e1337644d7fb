// Video card profiles for tests that run on several cards: a name for the
// test's label, the window granularity and the two windows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "pc/machine.h"

namespace testsupport {

struct Card {
    std::string name;
    uint16_t granularity_kb;
    pc::VesaWindow a, b;
};

constexpr pc::VesaWindow kRW{true, true, true};
constexpr pc::VesaWindow kRO{true, true, false};
constexpr pc::VesaWindow kWO{true, false, true};
constexpr pc::VesaWindow kNone{false, false, false};

inline std::string card_name(const ::testing::TestParamInfo<Card>& info) { return info.param.name; }
inline void PrintTo(const Card& card, std::ostream* os) { *os << card.name; }

}  // namespace testsupport
