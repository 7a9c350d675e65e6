#pragma once

#include <string_view>

namespace qor::iam {

// The identity library's version.
inline constexpr std::string_view VERSION = "6.3.331";

}  // namespace qor::iam
