#pragma once
// How deeply values from outside may nest: JSON arrays and objects, XML-RPC arrays and structs,
// one within another. Readers refuse deeper input, and every recursive walker over such values
// (writers, conversions, text forms) refuses to go deeper, so that no message can exhaust the
// stack however it reached the walker.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qor {

// A container at depth MAX_NESTING (the outermost being at depth 0) is one too many.
inline constexpr std::size_t MAX_NESTING = 256;

// A walker met a value nested deeper than MAX_NESTING.
struct NestingTooDeep : std::runtime_error {
  NestingTooDeep() : std::runtime_error("values nested more than " + std::to_string(MAX_NESTING) + " levels deep") {}
};

// Throws NestingTooDeep when a container at this depth would be one level too many.
inline void check_nesting(std::size_t depth) {
  if (depth >= MAX_NESTING) throw NestingTooDeep();
}

}  // namespace qor
