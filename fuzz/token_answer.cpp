// The token endpoint's answers: each part between "----" lines is one answer, its first line the
// status and the rest the body. A client-credentials manager asks for tokens, then asks again once
// they have expired (a refresh when it holds a refresh token). Only the failures the identity
// library defines may come out.
#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/token_manager.hpp"
#include "iam/auth/unexpected_status.hpp"

#include <deque>
#include <functional>

namespace {

using namespace qor;

class ScriptedEndpoint : public iam::HttpTransport {
 public:
  explicit ScriptedEndpoint(std::deque<iam::HttpResponse> answers) : answers_(std::move(answers)) {}
  iam::HttpResponse handle_request(const iam::HttpRequest&) override {
    if (answers_.empty()) return {503, "Service Unavailable", {}, "", ""};
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  std::deque<iam::HttpResponse> answers_;
};

std::deque<iam::HttpResponse> answers(std::string_view input) {
  std::deque<iam::HttpResponse> out;
  for (const auto part : fuzz::split_parts(input)) {
    const auto line_end = std::min(part.find('\n'), part.size());
    long long status = 0;
    if (!text::parse_int(part.substr(0, line_end), status) || status < 100 || status > 599) status = 200;
    out.push_back({static_cast<int>(status),
                   "",
                   {},
                   std::string(part.substr(std::min(line_end + 1, part.size()))),
                   "http://127.0.0.1:1/realms/qor/protocol/openid-connect/token"});
  }
  return out;
}

void ask(const std::function<void()>& request) {
  try {
    request();
  } catch (const iam::IamException&) {
  } catch (const iam::UnexpectedStatus&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double now = 1000;
  const auto manager = iam::TokenManager::client_credentials_grant(
      "qor-agent:lab-7", "lab-7-secret",
      {.config = iam::AuthConfig::from_token_url("http://127.0.0.1:1/realms/qor/protocol/openid-connect/token"),
       .realm = "qor",
       .http_args = {.transport = std::make_shared<ScriptedEndpoint>(answers(fuzz::as_text(data, size)))},
       .clock = [&now] { return now; }});
  ask([&] { (void)manager->access_token(); });
  ask([&] { (void)manager->id_token(); });
  now += 1e7;
  ask([&] { (void)manager->access_token(); });
  ask([&] { (void)manager->refresh_token(); });
  return 0;
}
