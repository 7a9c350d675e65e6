#pragma once
// Warnings about connections that are not protected, logged at login and at Start so that a
// tester sees them where they act: a URL of plain "http" or "ws" (nothing encrypted), and TLS
// without certificate checking (any server may pose as the real one).

#include <string>
#include <string_view>
#include <vector>

namespace qor::utils {

// One warning per URL whose scheme is not "https" or "wss" (plain "http", "ws"), and one when
// verify_ssl is off while a URL uses TLS. `moment` opens each line ("Login", "Start"). URLs are
// named by scheme, host and port only, never with user information.
void warn_unprotected_connections(std::string_view moment, const std::vector<std::string>& urls, bool verify_ssl);

}  // namespace qor::utils
