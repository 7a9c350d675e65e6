#pragma once
// The identity library's request guards over the sandbox's requests and replies: the adapter
// between the guards' framework-neutral view and the sandbox's router.

#include "http_types.hpp"
#include "iam/policy/web_guards.hpp"
#include "router.hpp"

#include <functional>
#include <variant>

namespace qor::sandbox {

class SandboxWebRequest : public iam::WebRequest {
 public:
  SandboxWebRequest(const Request& request, const iam::ApplicationState& state) : request_(request), state_(state) {}
  std::optional<std::string> header(std::string_view name) const override { return request_.header(name); }
  const iam::ApplicationState& app_state() const override { return state_; }

 private:
  const Request& request_;
  const iam::ApplicationState& state_;
};

Response to_response(const iam::WebResponse& reply);

// ValidateToken, an EnforcePolicy, or any guard of the same shape.
using Guard = std::function<iam::AuthToken(const iam::WebRequest&)>;
using TokenHandler = std::function<Response(const Request&, const PathParams&, const iam::AuthToken&)>;

// The token the guard lets through, or the refusal to send: iam_exception_handler's reply.
std::variant<iam::AuthToken, Response> pass_guard(const Guard& guard, const Request& request,
                                                  const iam::WebApplication& application);

// The application whose enforcer guards a request, as it stands when the request comes (the
// realm's keys may have changed since the last one).
using ApplicationSnapshot = std::function<iam::WebApplication()>;

// A route handler that runs the guard first and hands the token to the handler.
Handler guarded(Guard guard, ApplicationSnapshot application, TokenHandler handler);

}  // namespace qor::sandbox
