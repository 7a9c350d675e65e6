#pragma once
// A transport that answers from a script and remembers what it was sent.

#include "iam/auth/http_transport.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace qor::iam::test {

class ScriptedTransport : public HttpTransport {
 public:
  // Each reply is used once, the last one for every request after it.
  void script(std::vector<HttpResponse> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  HttpResponse handle_request(const HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    HttpResponse reply = replies_.front();
    if (replies_.size() > 1) replies_.pop_front();
    return reply;
  }
  std::vector<HttpRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<HttpResponse> replies_{HttpResponse{200, "OK", {}, "", ""}};
  std::vector<HttpRequest> sent_;
};

inline HttpResponse reply(int status, std::string body = {}) {
  return HttpResponse{status, "", {}, std::move(body), ""};
}

}  // namespace qor::iam::test
