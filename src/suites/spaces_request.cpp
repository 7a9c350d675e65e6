/*
 * Sends one GET over a session made for that call; the URL is plain concatenation, so a trailing
 * slash in host_url would be doubled.
 */
#include "suites/spaces_request.hpp"

#include "utils/http_session.hpp"

namespace qor::suites {

utils::HttpResponse request_spaces(const std::string& host_url, const std::string& access_token, bool verify_ssl,
                                   const std::optional<std::string>& certificate, utils::Seconds timeout) {
  const auto session = utils::create_requests_session(verify_ssl, certificate);
  return session->get(host_url + SPACES_PATH, {{"Authorization", "Bearer " + access_token}}, timeout);
}

}  // namespace qor::suites
