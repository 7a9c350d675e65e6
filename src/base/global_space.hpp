#pragma once
// The shared space of the server: the default of every space setting and of asset listings.

#include <string_view>

namespace qor {

inline constexpr std::string_view GLOBAL_SPACE_ID = "910ba100-0000-4000-a000-000000000000";
inline constexpr std::string_view GLOBAL_SPACE_NAME = "Shared space";

}  // namespace qor
