#pragma once
// The sandbox's own view of an HTTP exchange, free of Beast, so that each service area
// (identity, spaces, control, ...) is plain code over these two records.

#include "base/json_text.hpp"
#include "hold_gate.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::sandbox {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded
  std::string query;   // raw, without "?"
  Fields headers;
  std::string body;
  // Over TLS: the application protocols the client offered in its hello (ALPN), in its order.
  std::vector<std::string> offered_protocols;

  std::optional<std::string> header(std::string_view name) const;  // case-blind
  // The fields of an application/x-www-form-urlencoded body (or of the query), in order.
  Fields form() const;
  Fields query_fields() const;
  // The token of an "Authorization: Bearer ..." header, or empty.
  std::string bearer_token() const;
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // held back this long before it is sent
  // When set, the body is this file's content, streamed from disk as it is sent (`body` unused).
  std::optional<std::filesystem::path> file = std::nullopt;
  // Ends the connection once the response is sent, whatever the client asked for.
  bool close_connection = false;
  // Sends the head and this many bytes of the body, then nothing more (the connection held open,
  // or cut when close_connection is set).
  std::optional<std::uint64_t> stall_after_bytes = std::nullopt;
  // When set (and no stall is), the whole answer goes out one byte each this long.
  std::optional<std::chrono::milliseconds> trickle = std::nullopt;
  // The part of `file` that is the body: from file_offset, file_length bytes (none: to its end).
  std::uint64_t file_offset = 0;
  std::optional<std::uint64_t> file_length = std::nullopt;
  // When set, the response waits until this gate opens (after any delay).
  std::shared_ptr<HoldGate> hold = nullptr;

  static Response json(int status, const json::Json& value);
  static Response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static Response detail(int status, std::string_view detail);  // {"detail": ...}
};

// The first value of a field list, or none.
std::optional<std::string> find_field(const Fields& fields, std::string_view name);

// Percent-decoding; "+" becomes a blank when plus_is_space.
std::string percent_decode(std::string_view text, bool plus_is_space);

Fields parse_urlencoded(std::string_view text);

}  // namespace qor::sandbox
