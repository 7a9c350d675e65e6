#pragma once
// An ISO 8601 date-time as the server sends it: an instant with microsecond precision and the
// UTC offset it was written with (or none for a local time without offset).

#include <chrono>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor::assets {

class DateTime {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

  // The Unix epoch in UTC.
  DateTime() : utc_(), offset_(std::chrono::minutes(0)) {}

  // An instant shown at the given offset (UTC unless given).
  static DateTime from_utc(TimePoint utc, std::chrono::minutes offset = std::chrono::minutes(0));
  // A local date-time without offset.
  static DateTime naive(TimePoint local);

  // "YYYY-MM-DD", optionally followed by "T" (or a space) and "HH:MM[:SS[.fraction]]" and an
  // offset "Z", "+HH:MM", "+HHMM" or "+HH". A fraction beyond microseconds is cut off.
  static std::optional<DateTime> parse(std::string_view text);

  // "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]": microseconds only when not zero, the offset as it
  // was read ("+00:00" for UTC), none for a naive value.
  std::string iso_format() const;

  // The instant; a naive value is taken as UTC.
  TimePoint utc() const { return utc_; }
  std::optional<std::chrono::minutes> offset() const { return offset_; }

  // Equal when they name the same instant (whatever offset they were written with) and both
  // have an offset or both have none.
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.utc_ == b.utc_ && a.offset_.has_value() == b.offset_.has_value();
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto c = a.utc_ <=> b.utc_; c != 0) return c;
    return a.offset_.has_value() <=> b.offset_.has_value();
  }

 private:
  DateTime(TimePoint utc, std::optional<std::chrono::minutes> offset) : utc_(utc), offset_(offset) {}

  TimePoint utc_;
  std::optional<std::chrono::minutes> offset_;
};

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::DateTime> {
  std::size_t operator()(const qor::assets::DateTime& t) const noexcept {
    return std::hash<long long>()(static_cast<long long>(t.utc().time_since_epoch().count())) ^
           static_cast<std::size_t>(t.offset().has_value());
  }
};
