/*
 * Supplies the build-time version texts and picks the one to show: "trunk" with build "57" gives
 * "dev build 57", while "1.4.0" stays as it is.
 */
#include "app/version.hpp"

namespace qor::app {

std::string_view version_constant() {
  return QOR_VERSION;
}
std::string_view build_number() {
  return QOR_BUILD_NUMBER;
}

std::string versionOrBuild(std::string_view version, std::string_view build) {
  if (version == "0.0.0" || version == "trunk" || version == "develop") return "dev build " + std::string(build);
  return std::string(version);
}

}  // namespace qor::app
