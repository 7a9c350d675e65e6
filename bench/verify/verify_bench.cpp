// verify_bench PYTHON PEER_SCRIPT COUNT
//
// First, COUNT distinct RS256 access tokens are verified with the realm's key at hand, by our
// TokenEncoding and by PyJWT (PEER_SCRIPT run with PYTHON) with the same checks: signature,
// time claims and issuer. Each round gives ours a fresh encoding, so every verification does
// the RSA operation; ours on one token seen again (the encoding keeps tokens it verified) is
// shown beside. Second, COUNT requests each to one endpoint of the sandbox's HTTP server, once
// behind the identity guard (EnforcePolicy, the way the sandbox guards its asset store) and
// once open, interleaved in blocks. Prints "BENCH verify_guard ..." and, last,
// "BENCH verify ours=... peer=... ratio=...".
#include "base/process.hpp"
#include "iam/auth/token_encoding.hpp"
#include "iam/policy/web_guards.hpp"
#include "policy_guard.hpp"
#include "router.hpp"
#include "server.hpp"
#include "utils/http_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace qor;

// The fastest of these rounds is reported for each side, so a round slowed by other work on the
// machine does not count.
constexpr int ROUNDS = 3;
// Requests sent to one endpoint before switching to the other. Short alternating blocks let a slow
// drift of the machine's speed fall on both totals alike.
constexpr int BLOCK = 200;
// The tokens, the realm configuration, the guard's settings and the PyJWT script all get this one
// value. If one of them differed, the issuer check would refuse the tokens.
const std::string ISSUER = "http://127.0.0.1:4652/auth/realms/qor";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Signs with the private half of the key whose public half goes to the checkers. The roles sit
// under the client "qor", the same name the policy enforcer is set up with, because the guarded
// endpoint demands a client role.
iam::TokenDraft token_spec(const iam::RsaKey& key) {
  return iam::TokenDraft{.username = "bench-user",
                         .is_agent = true,
                         .private_key = key.private_pem(),
                         .issuer = ISSUER,
                         .resource_access = {{"qor", {{"roles", {"qor:asset:view", "qor:asset:manage"}}}}},
                         .azp = "qor-agent:bench"};
}

// Passing the public PEM here puts the key at hand, so the timings hold no key fetch.
iam::AuthConfig realm_config(const iam::RsaKey& key) {
  return iam::AuthConfig::build("http://127.0.0.1:4652/auth", "qor", std::nullopt, ISSUER, key.public_pem());
}

// Seconds per token of PyJWT over the tokens.
double peer_seconds(const std::string& python, const std::string& script, const std::filesystem::path& dir) {
  auto child = process::ChildProcess::spawn(
      {.argv = {python, script, (dir / "key.pem").string(), (dir / "tokens.txt").string(), ISSUER}});
  // Only the last line of output is kept: it must be the number of seconds per token, and in a
  // failure it serves as the error text. Reading to the end before waiting also keeps the child
  // from blocking on a full pipe.
  std::string last;
  while (auto line = child->read_line()) last = *line;
  if (child->wait() != 0) throw std::runtime_error("the PyJWT peer failed: " + last);
  return std::stod(last);
}

// The encoding is built before the clock starts and anew on each call, so tokens remembered from
// an earlier round cannot shorten this one.
double ours_seconds(const iam::RsaKey& key, const std::vector<std::string>& tokens) {
  const iam::TokenEncoding encoding(nullptr, realm_config(key));
  const auto start = Clock::now();
  for (const auto& token : tokens) encoding.decode_token(token);
  return seconds_since(start) / static_cast<double>(tokens.size());
}

double repeated_seconds(const iam::RsaKey& key, const std::string& token, int count) {
  const iam::TokenEncoding encoding(nullptr, realm_config(key));
  // This untimed call does the RSA work once, so the loop below measures only tokens already seen.
  encoding.decode_token(token);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) encoding.decode_token(token);
  return seconds_since(start) / count;
}

// Seconds per request of the open and of the guarded endpoint.
std::pair<double, double> endpoint_seconds(const iam::RsaKey& key, int count) {
  using namespace qor::sandbox;
  iam::WebApplication application;
  iam::initialize_policy_enforcer(application, "qor",
                                  {{"KEYCLOAK_BASE_URL", "http://127.0.0.1:4652/auth"},
                                   {"KEYCLOAK_REALM", "qor"},
                                   {"KEYCLOAK_JWT_ISSUER", ISSUER},
                                   {"KEYCLOAK_PUBLIC_KEY", key.public_pem()}});
  // Both routes run this same handler, so the gap between their times comes from the guard.
  const auto spaces = [](const Request&, const PathParams&) {
    json::Json list = json::Json::array();
    for (int i = 0; i < 3; ++i) list.push_back({{"id", "space-" + std::to_string(i)}, {"name", "Space"}});
    return Response::json(200, list);
  };
  Router router;
  router.add("GET", "/open/spaces", spaces);
  router.add("GET", "/guarded/spaces",
             guarded(
                 iam::EnforcePolicy(iam::AccessPolicy::require_client_role(iam::roles::ClientRole::ASSET_VIEW)),
                 [&application] { return application; },
                 [&](const Request& request, const PathParams& params, const iam::AuthToken&) {
                   return spaces(request, params);
                 }));
  // Port 0 lets the system pick a free port, which is why the base address is built from
  // server.port() afterwards.
  Server server([&router](const Request& request) { return router.dispatch(request); }, "127.0.0.1", 0, std::nullopt);
  std::thread serving([&server] { server.run(); });

  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const utils::Headers authorization{{"Authorization", "Bearer " + iam::create_rs256_token(token_spec(key))}};
  const auto session = utils::create_requests_session();
  const auto request = [&](const std::string& path) {
    const auto start = Clock::now();
    const auto response = session->get(base + path, authorization);
    if (response.status_code != 200)
      throw std::runtime_error(path + " answered " + std::to_string(response.status_code));
    return seconds_since(start);
  };
  // Untimed warm-up of both paths, so that first-use costs such as connecting stay out of the
  // totals.
  for (int i = 0; i < 100; ++i) request("/open/spaces"), request("/guarded/spaces");
  double open = 0;
  double guarded_total = 0;
  for (int done = 0; done < count; done += BLOCK) {
    // The last block may be shorter: a count of 500 runs as 200, 200 and 100 requests per
    // endpoint.
    const int block = std::min(BLOCK, count - done);
    for (int i = 0; i < block; ++i) open += request("/open/spaces");
    for (int i = 0; i < block; ++i) guarded_total += request("/guarded/spaces");
  }
  // Stopping must come first, since join waits for run() to return.
  server.stop();
  serving.join();
  return {open / count, guarded_total / count};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: verify_bench PYTHON PEER_SCRIPT COUNT\n";
    return 2;
  }
  const std::string python = argv[1];
  const std::string script = argv[2];
  const int count = std::stoi(argv[3]);
  // The process id in the name keeps runs at the same time from sharing a folder.
  const auto dir = std::filesystem::temp_directory_path() / ("verify_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  try {
    const iam::RsaKey key = iam::RsaKey::generate(2048);
    // The inner block closes tokens.txt, and so flushes it, before PyJWT reads it. The key file is
    // a temporary that closes at the end of its own statement.
    std::vector<std::string> tokens;
    {
      std::ofstream(dir / "key.pem") << key.public_pem();
      std::ofstream out(dir / "tokens.txt");
      const iam::TokenDraft draft = token_spec(key);
      for (int i = 0; i < count; ++i) {
        tokens.push_back(iam::create_rs256_token(draft));
        out << tokens.back() << "\n";
      }
    }
    // Starts far above any real time per token, so the first round always replaces it.
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
      ours = std::min(ours, ours_seconds(key, tokens));
      peer = std::min(peer, peer_seconds(python, script, dir));
    }
    const double repeated = repeated_seconds(key, tokens.front(), count);
    const auto [open, guarded] = endpoint_seconds(key, count);
    std::filesystem::remove_all(dir);

    // The factor here is peer over ours, the inverse of the ratio in the last line: 20 us against
    // 50 us prints x2.5 here and ratio=0.4 there.
    std::cout << "verification per token: ours " << ours * 1e6 << " us, PyJWT " << peer * 1e6 << " us (x" << peer / ours
              << "); ours on a token seen before " << repeated * 1e6 << " us\n";
    std::cout << "endpoint: open " << 1 / open << " requests/s, guarded " << 1 / guarded << " requests/s\n";
    // Here the open endpoint takes the place of the peer. With 0.25 ms guarded and 0.20 ms open,
    // the ratio is 1.25 and the overhead 25 percent.
    std::cout << "BENCH verify_guard ours=" << guarded << " peer=" << open << " ratio=" << guarded / open
              << " overhead_pct=" << (guarded / open - 1) * 100 << "\n";
    std::cout << "BENCH verify ours=" << ours << " peer=" << peer << " ratio=" << ours / peer << " repeat=" << repeated
              << " repeat_ratio=" << repeated / peer << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::filesystem::remove_all(dir);
    std::cerr << "verify_bench: " << error.what() << "\n";
    return 1;
  }
}
