#pragma once
// A UUID held in its canonical text form (lower-case, hyphenated), as records store and write it.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::assets {

class Uuid {
 public:
  // Accepts the textual forms of a UUID (with or without hyphens, braces or "urn:uuid:");
  // throws InvalidUUIDException for anything else.
  explicit Uuid(std::string_view text);

  static std::optional<Uuid> parse(std::string_view text);

  const std::string& str() const { return text_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  struct Canonical {};
  Uuid(Canonical, std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::Uuid> {
  std::size_t operator()(const qor::assets::Uuid& id) const noexcept { return std::hash<std::string>()(id.str()); }
};
