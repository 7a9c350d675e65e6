/*
 * Runs a sandbox server as a child process and drives it over HTTP. The constructor starts the
 * process and opens a session that later calls share; faults, identity changes, seeds and the
 * request log go through control, which sends JSON and checks the status of the answer. The free
 * functions at the end pick form fields and headers out of single entries of that log.
 */
#include "running_sandbox.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

namespace qor::test {
namespace {

std::vector<std::string> with_client(std::vector<std::string> arguments,
                                     const std::optional<std::filesystem::path>& tls_dir) {
  std::vector<std::string> all{"--realm", REALM, "--client", CLIENT_ID + ":" + CLIENT_SECRET};
  if (tls_dir) {
    all.push_back("--tls-dir");
    all.push_back(tls_dir->string());
  }
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

// Undoes form encoding: "a+b%2Fc" becomes "a b/c". A '%' with fewer than two characters after it
// is kept as it stands.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  // 16 added to the window bits: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot compress");
  // deflateBound gives the largest size the result can have, so one call with Z_FINISH is enough;
  // the string is then cut to total_out.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
  return out;
}

}  // namespace

// Compressed bytes are not valid text for a JSON string, so the body travels as base64.
json::Json gzip_answer_rule(const std::string& path, int status, std::string_view bytes, int count) {
  return json::Json{{"path", path},
                    {"status", status},
                    {"count", count},
                    {"body_base64", base64::encode(gzip(bytes))},
                    {"headers", {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}}}};
}

// Each member uses the one before it: the process takes the stored arguments and the address comes
// from the process, so the declaration order must match.
RunningSandbox::RunningSandbox(std::vector<std::string> arguments, std::optional<std::filesystem::path> tls_dir)
    : arguments_(with_client(std::move(arguments), tls_dir)),
      process_(std::make_unique<SandboxProcess>(QOR_SANDBOX, arguments_)),
      url_(process_->url()) {
  std::optional<std::string> ca;
  if (tls_dir) ca = read_file(*tls_dir / "ca.pem");
  session_ = utils::create_requests_session(true, ca);
}

utils::HttpResponse RunningSandbox::control(const std::string& method, const std::string& path,
                                            const std::string& body) const {
  utils::HttpRequest request;
  request.method = method;
  request.url = url() + path;
  request.body = body;
  request.headers.set("Content-Type", "application/json");
  auto response = session_->send(request);
  // Expected, not asserted: a fatal assertion cannot stand in a function that returns a value, so
  // the caller gets the response after a failure too.
  EXPECT_EQ(response.status_code, 200) << method << " " << path << ": " << response.body;
  return response;
}

void RunningSandbox::kill() {
  process_.reset();
}

void RunningSandbox::restart() {
  // The port is added to a copy, so repeated restarts do not pile up options, and reusing it keeps
  // the stored address valid. The new process starts before the assignment drops an old one, so
  // kill has to come first or the port is still in use.
  auto arguments = arguments_;
  arguments.insert(arguments.end(), {"--port", std::to_string(port())});
  process_ = std::make_unique<SandboxProcess>(QOR_SANDBOX, arguments);
}

void RunningSandbox::add_fault(const json::Json& rule) const {
  control("POST", "/_sandbox/faults", json::compact(rule));
}

void RunningSandbox::clear_faults() const {
  control("DELETE", "/_sandbox/faults");
}

bool RunningSandbox::release(const std::string& hold) const {
  return control("POST", "/_sandbox/release", json::compact(json::Json{{"hold", hold}})).json().at("released");
}

void RunningSandbox::configure_identity(const json::Json& changes) const {
  control("POST", "/_sandbox/identity", json::compact(changes));
}

json::Json RunningSandbox::requests(const std::string& path_prefix) const {
  return control("GET", "/_sandbox/requests?path=" + path_prefix).json();
}

std::vector<json::Json> RunningSandbox::token_requests() const {
  std::vector<json::Json> out;
  for (const auto& entry : requests("/realms/" + REALM + "/protocol/openid-connect/token")) {
    if (entry["method"] == "POST") out.push_back(entry);
  }
  return out;
}

void RunningSandbox::clear_requests() const {
  control("DELETE", "/_sandbox/requests");
}

json::Json RunningSandbox::seed_assets(const json::Json& seeds) const {
  return control("POST", "/_sandbox/assets", json::compact(seeds)).json();
}

std::vector<std::pair<std::string, std::string>> form_of(const json::Json& logged_request) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Split before decoding, so an encoded %26 inside a value is not taken for a separator. Without
  // '=' the whole piece is the name and the value is empty.
  for (const auto& pair : text::split(logged_request["body"].get<std::string>(), "&")) {
    const auto equals = pair.find('=');
    fields.emplace_back(decode(pair.substr(0, equals)),
                        equals == std::string::npos ? "" : decode(pair.substr(equals + 1)));
  }
  return fields;
}

std::string header_of(const json::Json& logged_request, const std::string& name) {
  for (const auto& field : logged_request["headers"]) {
    // Names are compared without regard to case, the first match wins, and a missing header gives
    // an empty string.
    if (text::to_lower(field[0].get<std::string>()) == text::to_lower(name)) return field[1];
  }
  return {};
}

}  // namespace qor::test
