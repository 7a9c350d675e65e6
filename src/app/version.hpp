#pragma once
// The product version and build number, fixed when the program is built.

#include <string>
#include <string_view>

namespace qor::app {

std::string_view version_constant();
std::string_view build_number();

// "dev build {build number}" for the development versions "0.0.0", "trunk" and "develop",
// else the version constant itself.
std::string versionOrBuild(std::string_view version = version_constant(), std::string_view build = build_number());

}  // namespace qor::app
