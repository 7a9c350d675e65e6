/*
 * Splits patterns and request paths at "/" and compares them segment by segment, trying the routes
 * in the order they were added; the first that fits both path and method answers.
 */
#include "router.hpp"

#include "base/text.hpp"

#include <optional>

namespace qor::sandbox {
namespace {

std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> segments = text::split(path, "/");
  if (!segments.empty() && segments.front().empty()) segments.erase(segments.begin());
  return segments;
}

std::optional<PathParams> match(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return std::nullopt;
  PathParams params;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    // The name needs at least one character: a bare "{}" is compared as plain text.
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      // An empty segment fills no placeholder, so "/realms//x" does not match "/realms/{realm}/x".
      if (path[i].empty()) return std::nullopt;
      params[p.substr(1, p.size() - 2)] = path[i];
    } else if (p != path[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), segments_of(pattern), std::move(handler)});
}

Response Router::dispatch(const Request& request) const {
  const auto path = segments_of(request.path);
  bool other_method = false;
  for (const auto& route : routes_) {
    auto params = match(route.segments, path);
    if (!params) continue;
    if (route.method != request.method) {
      // The search goes on, as a later route may have the same path with the right method.
      other_method = true;
      continue;
    }
    return route.handler(request, *params);
  }
  return other_method ? Response::detail(405, "Method Not Allowed") : Response::detail(404, "Not Found");
}

}  // namespace qor::sandbox
