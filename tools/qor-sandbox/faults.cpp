/*
 * Reads fault rules from JSON, keeps them in the order they were added and matches requests
 * against them. FaultRule::from_json() turns bad input into std::invalid_argument, so a rule that
 * reaches Faults has passed the range checks. Faults::take() then picks the first rule that fits a
 * request, copies what it asks for into a FaultOutcome and uses up one count. The rule list is
 * shared between callers and is read or changed under the mutex.
 */
#include "faults.hpp"

#include "base/base64.hpp"

#include <map>

namespace qor::sandbox {
namespace {

// The body for a rule that names none. For 204 and 304 it is a JSON string, not an object, so
// take() builds a text answer from it.
json::Json default_body(int status) {
  switch (status) {
    case 204:
    case 304: return "";
    case 400: return {{"error", "invalid_grant"}, {"error_description", "Session not active"}};
    case 401: return {{"error", "unauthorized"}, {"error_description", "Unauthorized"}};
    case 503: return {{"detail", "Service Unavailable"}};
    default: return {{"detail", "Failure on demand"}};
  }
}

// The conditions a rule sets must hold together; one it leaves out is no obstacle, and a rule
// without a path fits any path. The method is compared exactly, so "get" does not match "GET".
bool matches(const FaultRule& rule, const Request& request) {
  if (rule.method && *rule.method != request.method) return false;
  if (!request.path.starts_with(rule.path)) return false;
  // Both sides are optionals: a request without the form field compares unequal to a rule that
  // names one.
  if (rule.grant_type && find_field(request.form(), "grant_type") != rule.grant_type) return false;
  return true;
}

}  // namespace

FaultRule FaultRule::from_json(const json::Json& value) {
  if (!value.is_object()) throw std::invalid_argument("a fault rule must be a JSON object");
  FaultRule rule;
  try {
    if (value.contains("method")) rule.method = value.at("method").get<std::string>();
    if (value.contains("path")) rule.path = value.at("path").get<std::string>();
    if (value.contains("grant_type")) rule.grant_type = value.at("grant_type").get<std::string>();
    if (value.contains("status")) rule.status = value.at("status").get<int>();
    if (value.contains("body")) rule.body = value.at("body");
    if (value.contains("count")) rule.count = value.at("count").get<int>();
    if (value.contains("delay_ms")) rule.delay_ms = value.at("delay_ms").get<long>();
    if (value.contains("close")) rule.close = value.at("close").get<bool>();
    if (value.contains("stall_after_bytes")) rule.stall_after_bytes = value.at("stall_after_bytes").get<long>();
    if (value.contains("hold")) rule.hold = value.at("hold").get<std::string>();
    if (value.contains("ignore_range")) rule.ignore_range = value.at("ignore_range").get<bool>();
    if (value.contains("trickle_ms")) rule.trickle_ms = value.at("trickle_ms").get<long>();
    if (value.contains("body_base64")) rule.body_bytes = base64::decode(value.at("body_base64").get<std::string>());
    if (value.contains("headers")) {
      for (const auto& [name, text] : value.at("headers").get<std::map<std::string, std::string>>())
        rule.headers.emplace_back(name, text);
    }
  } catch (const json::Json::exception& error) {
    throw std::invalid_argument(std::string("bad fault rule: ") + error.what());
  } catch (const base64::DecodeError& error) {
    throw std::invalid_argument(std::string("bad fault rule: body_base64: ") + error.what());
  }
  // 0 passes here because it means that the rule sends no failure of its own; 199 and 600 are
  // refused.
  if (rule.status != 0 && (rule.status < 200 || rule.status > 599))
    throw std::invalid_argument("a fault rule's status must be 200 to 599");
  // A rule with status 0 must still have some effect. "close", "headers" or a body alone is not
  // enough, since take() uses the last two only with a status.
  if (rule.status == 0 && rule.delay_ms <= 0 && rule.stall_after_bytes < 0 && !rule.hold && !rule.ignore_range &&
      rule.trickle_ms <= 0)
    throw std::invalid_argument("a fault rule needs a status, a delay, a stall, a hold, ignore_range or a trickle");
  if (rule.count == 0 || rule.count < -1) throw std::invalid_argument("a fault rule's count must be positive or -1");
  if (rule.delay_ms < 0) throw std::invalid_argument("a fault rule's delay must not be negative");
  if (rule.trickle_ms < 0) throw std::invalid_argument("a fault rule's trickle must not be negative");
  return rule;
}

// Optional members appear only when set, so a default body is not shown. The count is what is
// left, since take() counts it down in place.
json::Json FaultRule::to_json() const {
  json::Json out{{"status", status}, {"count", count}, {"path", path}, {"delay_ms", delay_ms}, {"close", close}};
  if (method) out["method"] = *method;
  if (grant_type) out["grant_type"] = *grant_type;
  if (body) out["body"] = *body;
  if (stall_after_bytes >= 0) out["stall_after_bytes"] = stall_after_bytes;
  if (hold) out["hold"] = *hold;
  if (ignore_range) out["ignore_range"] = true;
  if (trickle_ms > 0) out["trickle_ms"] = trickle_ms;
  if (body_bytes) out["body_base64"] = base64::encode(*body_bytes);
  for (const auto& [name, text] : headers) out["headers"][name] = text;
  return out;
}

void Faults::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

json::Json Faults::to_json() const {
  std::lock_guard lock(mutex_);
  json::Json out = json::Json::array();
  for (const auto& rule : rules_) out.push_back(rule.to_json());
  return out;
}

// Tries the rules in the order they were added and stops at the first match. A later rule for the
// same requests gets its turn only when the earlier one is used up.
std::optional<FaultOutcome> Faults::take(const Request& request) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!matches(*it, request)) continue;
    FaultOutcome outcome;
    outcome.delay = std::chrono::milliseconds(it->delay_ms);
    if (it->stall_after_bytes >= 0) outcome.stall_after_bytes = static_cast<std::uint64_t>(it->stall_after_bytes);
    outcome.hold = it->hold;
    outcome.close = it->close;
    outcome.ignore_range = it->ignore_range;
    if (it->trickle_ms > 0) outcome.trickle = std::chrono::milliseconds(it->trickle_ms);
    // With status 0 the response stays unset, while the delay, stall, hold and trickle above still
    // reach the caller.
    if (it->status != 0) {
      const json::Json body = it->body ? *it->body : default_body(it->status);
      if (it->body_bytes) {
        outcome.response = Response::text(it->status, *it->body_bytes, "application/octet-stream");
      } else {
        // A JSON string goes out as plain text without its quotes; other JSON is serialized.
        outcome.response =
            body.is_string() ? Response::text(it->status, body.get<std::string>()) : Response::json(it->status, body);
      }
      for (const auto& header : it->headers) outcome.response->headers.push_back(header);
      outcome.response->close_connection = it->close;
    }
    // With a count of 2 the first match leaves 1 and the second reaches 0 and removes the rule; -1
    // is never counted down. Erasing invalidates the iterator, which is why the outcome holds
    // copies and the loop ends here.
    if (it->count > 0 && --it->count == 0) rules_.erase(it);
    return outcome;
  }
  return std::nullopt;
}

}  // namespace qor::sandbox
