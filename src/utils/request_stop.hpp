#pragma once
// Cutting a thread's blocking requests short from another thread. A thread that sends requests
// on someone's behalf (a download on the download controller's worker, a connection attempt
// on the session thread) holds a RequestStopScope with that someone's stop token meanwhile:
// every request it sends through an HttpSession then ends with RequestCancelled soon after a
// stop is requested, whatever it is waiting for (connecting, an answer that trickles in, a
// retry's wait), and none is sent once it is. The requests are made deep inside the asset
// manager and the identity client, which need not know who may stop them.

#include <stop_token>

namespace qor::utils {

class RequestStopScope {
 public:
  // Scopes nest: the innermost one decides until it ends.
  explicit RequestStopScope(std::stop_token token);
  ~RequestStopScope();
  RequestStopScope(const RequestStopScope&) = delete;
  RequestStopScope& operator=(const RequestStopScope&) = delete;

  // The token of this thread's innermost scope; outside any, one that is never stopped.
  static std::stop_token current();

 private:
  std::stop_token outer_;
};

}  // namespace qor::utils
