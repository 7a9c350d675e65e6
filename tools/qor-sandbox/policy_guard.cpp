/*
 * Puts an identity guard in front of a route: the request is wrapped in the view the guard reads,
 * and an IamException it throws becomes the reply, so a refused request never reaches the route's
 * handler.
 */
#include "policy_guard.hpp"

namespace qor::sandbox {

Response to_response(const iam::WebResponse& reply) {
  return Response{reply.status, Fields(reply.headers.begin(), reply.headers.end()), reply.body};
}

std::variant<iam::AuthToken, Response> pass_guard(const Guard& guard, const Request& request,
                                                  const iam::WebApplication& application) {
  try {
    return guard(SandboxWebRequest(request, application.state));
  } catch (const iam::IamException& refusal) {
    return to_response(iam::iam_exception_handler(refusal));
  }
}

Handler guarded(Guard guard, ApplicationSnapshot application, TokenHandler handler) {
  return [guard = std::move(guard), application = std::move(application), handler = std::move(handler)](
             const Request& request, const PathParams& params) {
    // The application is a temporary that lives until pass_guard returns, which covers the
    // reference SandboxWebRequest keeps to its state.
    auto passed = pass_guard(guard, request, application());
    if (auto* refusal = std::get_if<Response>(&passed)) return std::move(*refusal);
    return handler(request, params, std::get<iam::AuthToken>(passed));
  };
}

}  // namespace qor::sandbox
