#pragma once
// The request for the spaces an execution environment's client may use, made by the login frame
// and the command line alike; read_spaces_answer reads what comes back.

#include "utils/http_message.hpp"

#include <optional>
#include <string>

namespace qor::suites {

inline constexpr const char* SPACES_PATH = "/spaces/api/v1/spaces";

// GET "{host_url}/spaces/api/v1/spaces" with the bearer token, over a session with the
// environment's TLS settings. Throws the session's errors (no answer, a time-out).
utils::HttpResponse request_spaces(const std::string& host_url, const std::string& access_token, bool verify_ssl,
                                   const std::optional<std::string>& certificate, utils::Seconds timeout);

}  // namespace qor::suites
