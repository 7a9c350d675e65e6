#pragma once
// Requests and responses of the HTTP sessions: header fields in order with case-blind names,
// text or multipart bodies, per-request time limits.

#include "base/json_text.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::utils {

using Seconds = std::chrono::duration<double>;

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // Replaces every field of that name; a new name goes to the end.
  Headers& set(std::string_view name, std::string_view value);
  Headers& add(std::string_view name, std::string_view value);
  Headers& remove(std::string_view name);
  // Sets each field of other, in its order.
  Headers& merge(const Headers& other);

  std::optional<std::string> get(std::string_view name) const;  // the first field of that name
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Field> fields_;
};

// One part of a multipart/form-data body: a text field, or a file part (filename set) whose
// content is `value` or is streamed from `file`.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::filesystem::path> file = std::nullopt;
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> content_type = std::nullopt;

  static FormPart field(std::string name, std::string value);
  static FormPart file_from_path(std::string name, std::filesystem::path path,
                                 std::optional<std::string> filename = std::nullopt);
  static FormPart file_from_bytes(std::string name, std::string filename, std::string bytes);
};

// Receives the body in pieces instead of the response keeping it; an exception thrown by it
// ends the transfer and reaches the caller.
using BodySink = std::function<void(std::string_view chunk)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;            // sent as it is; the caller sets "Content-Type"
  std::vector<FormPart> form;  // when not empty: a multipart/form-data body instead of `body`
  // Limit of the whole request, from connecting to the answer's last byte; none: the session's.
  std::optional<Seconds> timeout = std::nullopt;
  bool follow_redirects = true;
  BodySink body_sink = nullptr;
  // The most bytes of the body (as decoded) kept in the response; none: the session's limit.
  // Bodies given to a body_sink are not kept and not limited.
  std::optional<std::size_t> max_body_bytes = std::nullopt;
};

struct HttpResponse {
  int status_code = 0;
  std::string reason;  // the status line's reason phrase, or the standard one
  Headers headers;
  std::string body;
  std::string url;  // after redirects

  bool ok() const { return status_code < 400; }
  // Throws HttpError for a status of 400 or more.
  void raise_for_status() const;
  // The body parsed as JSON; throws nlohmann's parse_error.
  json::Json json() const;
  std::string text() const { return body; }
};

}  // namespace qor::utils
