// How the window enlarges the picture, always at 4:3: "sharp" fills the
// window by whole pixels first and smooths only the last fraction;
// "integer" keeps to whole multiples where they fit; "nearest" fills the
// window repeating pixels unevenly.
#pragma once

namespace host {

enum class Scaling { Sharp, Integer, Nearest };

}  // namespace host
