#include "sandbox.hpp"

namespace qor::sandbox {

Sandbox::Sandbox(SandboxSettings settings)
    : settings_(std::move(settings)),
      identity_(settings_.identity),
      spaces_(settings_.spaces, identity_),
      agent_socket_(settings_.agent_socket, identity_, faults_, log_) {
  for (const auto& rule : settings_.faults) faults_.add(rule);
  identity_.register_routes(router_);
  spaces_.register_routes(router_);
  register_control_routes();
  agent_socket_.register_control_routes(control_);
}

void Sandbox::set_base_url(std::string base_url) {
  base_url_ = base_url;
  identity_.set_base_url(std::move(base_url));
}

Response Sandbox::handle(const Request& request) {
  if (request.path.starts_with("/_sandbox/")) return control_.dispatch(request);
  Response response;
  std::chrono::milliseconds delay{0};
  if (auto fault = faults_.take(request)) {
    delay = fault->delay;
    response = fault->response ? std::move(*fault->response) : router_.dispatch(request);
  } else {
    response = router_.dispatch(request);
  }
  response.delay = delay;
  log_.record(request, response.status);
  return response;
}

}  // namespace qor::sandbox
