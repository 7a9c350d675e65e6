#pragma once
// A qor-sandbox for one test, with its control endpoints at hand: failures on demand, the
// request log and the identity switches.

#include "base/json_text.hpp"
#include "support/sandbox_process.hpp"
#include "utils/http_session.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

inline const std::string CLIENT_ID = "tvf-agent:env-7";
inline const std::string CLIENT_SECRET = "s3cr3t-Qx81-never-logged";
inline const std::string REALM = "qor";

class RunningSandbox {
 public:
  // Client CLIENT_ID with CLIENT_SECRET in realm REALM, plus the arguments. With tls_dir, the
  // sandbox serves TLS with the CA of that folder (made when missing).
  explicit RunningSandbox(std::vector<std::string> arguments = {},
                          std::optional<std::filesystem::path> tls_dir = std::nullopt);

  const std::string& url() const { return url_; }
  int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
  std::string token_url() const { return url() + "/realms/" + REALM + "/protocol/openid-connect/token"; }
  // "127.0.0.1:PORT", as the login takes it from the host URL.
  std::string netloc() const { return url().substr(url().find("://") + 3); }

  void add_fault(const json::Json& rule) const;
  void clear_faults() const;
  // Sends the answers that fault rules with "hold": name keep back; false when none waited.
  bool release(const std::string& hold) const;
  void configure_identity(const json::Json& changes) const;
  // The logged requests whose path begins with the prefix.
  json::Json requests(const std::string& path_prefix = "") const;
  std::vector<json::Json> token_requests() const;  // POSTs to the token endpoint
  void clear_requests() const;
  // Puts assets straight into the asset store (one seed or an array, see the sandbox's
  // asset_seed.hpp) and returns the asset records made.
  json::Json seed_assets(const json::Json& seeds) const;

  // Ends the sandbox with SIGKILL, as a crash would; restart() starts it again with the same
  // arguments on the same port (its state folder, when given, keeps the asset store).
  void kill();
  void restart();

 private:
  utils::HttpResponse control(const std::string& method, const std::string& path, const std::string& body = {}) const;

  std::vector<std::string> arguments_;
  std::unique_ptr<SandboxProcess> process_;
  std::string url_;
  std::unique_ptr<utils::HttpSession> session_;
};

// A fault rule that answers with the bytes gzip-compressed ("Content-Encoding: gzip"), as a server
// may send what its clients decode: a small answer that grows when decoded.
json::Json gzip_answer_rule(const std::string& path, int status, std::string_view bytes, int count = 1);

// The form fields of a logged request's body, in order.
std::vector<std::pair<std::string, std::string>> form_of(const json::Json& logged_request);

// The value of a logged request's header, or empty.
std::string header_of(const json::Json& logged_request, const std::string& name);

}  // namespace qor::test
