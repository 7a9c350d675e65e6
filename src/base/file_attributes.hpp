#pragma once
// The Windows "hidden" file attribute. Elsewhere a leading "." already hides a name, so these
// calls do nothing there.

#include <filesystem>

namespace qor::file_attributes {

// Adds the hidden attribute to a file or folder; throws std::system_error with the
// operating system's error when the attributes cannot be read or written.
void set_hidden(const std::filesystem::path& path);

// Whether the item carries the hidden attribute (always false outside Windows).
bool is_hidden(const std::filesystem::path& path);

}  // namespace qor::file_attributes
