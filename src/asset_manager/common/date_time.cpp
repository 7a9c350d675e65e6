/*
 * Parsing runs a cursor over the text once, left to right, and stops with an empty result at the
 * first character that does not fit. The fields are first joined into a local time; a given offset
 * is then subtracted so that the stored value is the UTC instant. Formatting goes the opposite way
 * and adds the offset back, so the text shows the local time that was read.
 */
#include "asset_manager/common/date_time.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace qor::assets {
namespace {

using namespace std::chrono;

// A cursor that moves forward only when a read succeeds in take and digits. pos_ never exceeds the
// text size, so the subtraction in digits cannot wrap around.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The NUL returned at the end equals none of the characters the parser asks for, so take fails
  // there without a check of its own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly n decimal digits.
  bool digits(std::size_t n, int& out) {
    if (text_.size() - pos_ < n) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += n;
    out = value;
    return true;
  }
  // One or more digits as a fraction of a second, in microseconds.
  bool fraction(long& micros) {
    const std::size_t start = pos_;
    long value = 0;
    std::size_t count = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      // Digits after the sixth are consumed but not counted in, and shorter fractions are padded
      // with zeros below: "5" gives 500000 and "1234567" gives 123456.
      if (count < 6) value = value * 10 + (peek() - '0');
      ++count;
      ++pos_;
    }
    if (pos_ == start) return false;
    for (; count < 6; ++count) value *= 10;
    micros = value;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool parse_offset(Scanner& in, std::optional<minutes>& offset) {
  // No text left means no offset was written; offset stays empty and the caller builds a naive
  // value.
  if (in.at_end()) return true;
  if (in.take('Z') || in.take('z')) {
    offset = minutes(0);
    return in.at_end();
  }
  int sign = 0;
  if (in.take('+')) {
    sign = 1;
  } else if (in.take('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int mins = 0;
  if (!in.digits(2, hours)) return false;
  if (!in.at_end()) {
    // The colon is optional, but once anything follows the hours, two minute digits must come:
    // "+0530" passes and "+05:" fails.
    in.take(':');
    if (!in.digits(2, mins)) return false;
  }
  if (!in.at_end() || hours > 23 || mins > 59) return false;
  offset = minutes(sign * (hours * 60 + mins));
  return true;
}

}  // namespace

DateTime DateTime::from_utc(TimePoint utc, minutes offset) {
  return DateTime(utc, offset);
}

DateTime DateTime::naive(TimePoint local) {
  return DateTime(local, std::nullopt);
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
  Scanner in(text);
  int y = 0;
  int mo = 0;
  int d = 0;
  if (!in.digits(4, y) || !in.take('-') || !in.digits(2, mo) || !in.take('-') || !in.digits(2, d)) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() rejects days such as February 30; the calendar type accepts year 0, so that needs its own
  // test.
  if (!date.ok() || y < 1) return std::nullopt;

  int h = 0;
  int mi = 0;
  int s = 0;
  long micros = 0;
  std::optional<minutes> offset;
  if (!in.at_end()) {
    if (!(in.take('T') || in.take('t') || in.take(' '))) return std::nullopt;
    if (!in.digits(2, h) || !in.take(':') || !in.digits(2, mi)) return std::nullopt;
    if (in.take(':')) {
      if (!in.digits(2, s)) return std::nullopt;
      if ((in.take('.') || in.take(',')) && !in.fraction(micros)) return std::nullopt;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (!parse_offset(in, offset)) return std::nullopt;
  }
  // For "2024-03-01T00:30+02:00" local is 00:30 on March 1, and subtracting 120 minutes stores
  // 22:30 on February 29.
  const TimePoint local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
  if (!offset) return naive(local);
  return from_utc(local - *offset, *offset);
}

std::string DateTime::iso_format() const {
  const TimePoint local = utc_ + offset_.value_or(minutes(0));
  // floor rounds towards the past, so the time of day is not negative even before 1970.
  const auto day_start = floor<days>(local);
  const year_month_day date{day_start};
  const hh_mm_ss<microseconds> time{local - day_start};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (time.subseconds().count() != 0) out += fmt::format(".{:06}", time.subseconds().count());
  if (offset_) {
    const auto total = offset_->count();
    // The sign is written apart from the digits: -90 minutes gives magnitude 90 and the text
    // "-01:30".
    const auto magnitude = std::abs(total);
    out += fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return out;
}

}  // namespace qor::assets
