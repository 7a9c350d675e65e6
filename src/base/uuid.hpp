#pragma once
// Random version-4 UUIDs and the accepted text forms of a UUID.

#include <optional>
#include <string>
#include <string_view>

namespace qor::uuid {

// A fresh random UUID, hyphenated and lower case ("3f2b...-....").
std::string uuid4();

// The canonical form (lower-case, hyphenated) of a UUID written as 32 hex digits with or
// without hyphens, optionally in braces or behind "urn:uuid:"; nullopt for anything else.
std::optional<std::string> canonical(std::string_view text);

}  // namespace qor::uuid
