#pragma once
// Failures on demand: rules that make the next matching requests fail with a given status
// (400 "Session not active" on a refresh, 401, 503 ...) or answer late. Set through the control
// endpoint or the --fault option, as JSON:
//   {"status": 503, "count": 2, "method": "GET", "path": "/ai/auth",
//    "grant_type": "refresh_token", "body": ..., "delay_ms": 0, "close": false, "stall_after_bytes": N,
//    "hold": NAME, "headers": {"Location": ...}, "body_base64": ..., "ignore_range": false, "trickle_ms": N}
// Only "status" (or "delay_ms", "stall_after_bytes", "hold", "ignore_range" or "trickle_ms") is required. "path" matches as a prefix;
// "grant_type" matches the form field of a token request; "count" is how many requests the rule answers (default 1, -1
// for every request); "body" is JSON or text (a default fitting the status otherwise), "body_base64" bytes instead
// (sent as application/octet-stream); "headers" are added to the failure's own (a redirect's "Location", a
// "Content-Encoding" for a compressed body). A rule with "status" 0 lets the request through after "delay_ms".
// "close" ends the connection after the failure is sent (otherwise it stays open while the client keeps it alive),
// as a server on its way down would; on "/ttws" the failure refuses the websocket upgrade.
// "stall_after_bytes" sends the head of the answer and that many bytes of its body, then nothing more while the
// connection stays open (a server that hangs or dies in the middle of a download); with "close" the
// connection is cut right after those bytes instead (a link that breaks off). "ignore_range" answers
// a request for part of a file with the whole file, as a server without range support does. "trickle_ms" sends
// the whole answer, head included, one byte each N milliseconds: a link that is alive but too slow to be of use,
// which no idle limit of a client ever notices. "hold" keeps the
// answer back until POST /_sandbox/release {"hold": NAME} (a test decides how long a request stays
// unanswered).

#include "http_types.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qor::sandbox {

struct FaultRule {
  std::optional<std::string> method;
  std::string path;
  std::optional<std::string> grant_type;
  int status = 0;
  std::optional<json::Json> body;
  std::optional<std::string> body_bytes;  // decoded from "body_base64"
  Fields headers;
  int count = 1;
  long delay_ms = 0;
  bool close = false;
  long stall_after_bytes = -1;  // none
  std::optional<std::string> hold;
  bool ignore_range = false;
  long trickle_ms = 0;  // none

  // Throws std::invalid_argument for a rule that is not an object or has wrong members.
  static FaultRule from_json(const json::Json& value);
  json::Json to_json() const;
};

struct FaultOutcome {
  std::optional<Response> response;  // the failure to send instead of the real reply
  std::chrono::milliseconds delay{0};
  std::optional<std::uint64_t> stall_after_bytes;
  std::optional<std::string> hold;
  bool close = false;  // with a stall: the connection is cut after the bytes
  bool ignore_range = false;
  std::optional<std::chrono::milliseconds> trickle;  // the interval between the answer's bytes
};

class Faults {
 public:
  void add(FaultRule rule);
  void clear();
  json::Json to_json() const;
  // Uses up one count of the first rule that matches; none when no rule matches.
  std::optional<FaultOutcome> take(const Request& request);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace qor::sandbox
