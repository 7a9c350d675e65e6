#pragma once
// The "verify_ssl" switch of an execution environment, read the same way by every caller. It
// fails closed: only a plain "off" turns TLS certificate checking off, so a typo never does.

#include "config/agent_settings.hpp"

#include <string_view>

namespace qor::config {

// On for "1", "true", "yes", "on"; off for "0", "false", "no", "off" (any case, blanks around
// the value ignored). No value at all (the setting given nowhere) is on, as the INI file's default
// says, and so is an empty one (a "verify_ssl =" line, QOR_VERIFY_SSL set to nothing): it says
// nothing plainly. Anything else is on, after a warning naming the key.
bool verify_ssl_enabled(const OptionalText& value, std::string_view key = "verify_ssl");

}  // namespace qor::config
