/*
 * Keeps header fields as an ordered list whose names match without regard to case, builds form
 * parts, and turns a response into an error or JSON. set leaves one field per name while add may
 * repeat a name; the constructor and merge go through set, so the last value given for a name
 * wins.
 */
#include "utils/http_message.hpp"

#include "utils/http_error.hpp"

#include <algorithm>
#include <cctype>

namespace qor::utils {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Headers::Headers(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

// The first match keeps its place and spelling and later ones go: A:1, B:2, A:3 with A set to 4
// becomes A:4, B:2.
Headers& Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return same_name(f.first, name); });
  if (first == fields_.end()) return add(name, value);
  first->second = value;
  fields_.erase(
      std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return same_name(f.first, name); }),
      fields_.end());
  return *this;
}

Headers& Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
  return *this;
}

Headers& Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return same_name(f.first, name); });
  return *this;
}

Headers& Headers::merge(const Headers& other) {
  for (const auto& [name, value] : other) set(name, value);
  return *this;
}

// Gives a copy of the first match when a name was added more than once.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (same_name(field, name)) return value;
  }
  return std::nullopt;
}

FormPart FormPart::field(std::string name, std::string value) {
  return FormPart{std::move(name), std::move(value)};
}

FormPart FormPart::file_from_path(std::string name, std::filesystem::path path, std::optional<std::string> filename) {
  // Worked out before path is moved into the part below.
  std::string shown = filename ? *filename : path.filename().string();
  return FormPart{std::move(name), {}, std::move(path), std::move(shown)};
}

FormPart FormPart::file_from_bytes(std::string name, std::string filename, std::string bytes) {
  return FormPart{std::move(name), std::move(bytes), std::nullopt, std::move(filename)};
}

void HttpResponse::raise_for_status() const {
  // Redirect statuses such as 304 pass; the error takes a copy of the whole response, body
  // included.
  if (status_code >= 400) throw HttpError(*this);
}

json::Json HttpResponse::json() const {
  // Parsed anew on each call, so a caller that reads several values should keep the result.
  return json::Json::parse(body);
}

}  // namespace qor::utils
