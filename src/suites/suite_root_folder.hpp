#pragma once
// The suite root folder as the tester types or chooses it.

#include <string>

namespace qor::suites {

// Without redundant separators, "." and ".." parts or a trailing separator, with the platform's
// separator; "." for an empty text.
std::string normalised_folder(const std::string& folder);

// Whether the folder's last part is the run folder ".run", which is never a suite root folder.
bool is_run_folder(const std::string& folder);

// An existing directory that is not a run folder.
bool valid_suite_root_folder(const std::string& folder);

}  // namespace qor::suites
