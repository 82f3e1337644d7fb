// Page-granular memory of the machine: the address space and video memory
// are mappings of their own (ordinary memory in a build without memory
// mapping). A machine's regions are kept for the next one
// made in the same process, so that a new machine does not fault in every
// page again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::pages {

enum class Kind { Private, Shared };

// Zeroed, readable and writable memory of `bytes` (a page multiple): a kept
// region of that kind and size, or a new mapping. Throws std::system_error.
uint8_t* take(Kind kind, size_t bytes);
// Gives a region back; it is kept (one of each kind) or unmapped. Whatever
// was mapped over parts of it must have been undone.
void give(Kind kind, uint8_t* p, size_t bytes);
// Zeroes the pages of [p, p + bytes) that hold memory; pages never touched
// read as zero already and stay untouched.
void zero_resident(uint8_t* p, size_t bytes);

}  // namespace pc::pages
