/*
 * Decides after each attempt whether the request is sent again and how long to wait first.
 * next_attempt() checks the retry budget, then sends exceptions through retries_failure() and
 * answers through the status and method sets. The wait comes from a usable Retry-After header
 * where the status allows one, else from backoff(). The policy keeps no state between calls: the
 * attempt number arrives with each result.
 */
#include "asset_manager/client/asset_manager_retry_policy.hpp"

#include "base/text.hpp"
#include "utils/http_error.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace qor::assets {
namespace {

// Statuses whose Retry-After header is honoured.
bool honours_retry_after(int status) {
  return status == 429 || status == 503;
}

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view value) {
  // The three forms HTTP allows: IMF-fixdate, RFC 850 and asctime.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a %b %d %H:%M:%S %Y"}) {
    // Fresh for each format, as a failed parse may leave fields half filled.
    std::tm tm{};
    std::istringstream in{std::string(value)};
    // Day and month names in HTTP dates are English, whatever the program's locale.
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, format);
    if (in.fail()) continue;
    // Reads the fields as UTC; mktime would shift them by the local time zone.
    const time_t seconds = timegm(&tm);
    if (seconds == static_cast<time_t>(-1)) continue;
    return std::chrono::system_clock::from_time_t(seconds);
  }
  return std::nullopt;
}

}  // namespace

AssetManagerRetryPolicy::AssetManagerRetryPolicy(int total, double backoff_factor, std::set<int> status_forcelist,
                                                 std::set<std::string> allowed_methods)
    : total_(total),
      backoff_factor_(backoff_factor),
      status_forcelist_(std::move(status_forcelist)),
      allowed_methods_(std::move(allowed_methods)) {
}

utils::Seconds AssetManagerRetryPolicy::backoff(int attempt) const {
  if (attempt <= 1) return utils::Seconds(0);
  // With factor 1, attempt 3 waits 4 seconds; attempt 8 would give 128 and is cut to 120.
  return utils::Seconds(std::min(BACKOFF_MAX, backoff_factor_ * std::pow(2.0, attempt - 1)));
}

// Rethrows the stored exception to sort it by type, so result.error must be set, which
// next_attempt() checks first. The first matching handler wins, so specific types belong before
// general ones.
bool AssetManagerRetryPolicy::retries_failure(const utils::AttemptResult& result) const {
  try {
    std::rethrow_exception(result.error);
  } catch (const utils::SslConnectionError&) {
    return false;  // a refused certificate stays refused
  } catch (const utils::ConnectionError& error) {
    // Nothing was sent when connecting failed; a broken read is retried for the listed methods only.
    return error.during_connect() || allowed_methods_.contains(result.request.method);
  } catch (const utils::TimeoutError& error) {
    // After connecting, the server may already have acted on the request, hence the method list.
    return error.while_connecting() || allowed_methods_.contains(result.request.method);
  } catch (...) {
    return false;
  }
}

std::optional<utils::Seconds> AssetManagerRetryPolicy::next_attempt(const utils::AttemptResult& result) const {
  // With a total of 5, attempts 1 to 5 may be followed by another, so a request is sent at most
  // six times.
  if (result.attempt > total_) return std::nullopt;
  if (result.error) {
    if (!retries_failure(result)) return std::nullopt;
    return backoff(result.attempt);
  }
  if (!result.response) return std::nullopt;
  const int status = result.response->status_code;
  if (!status_forcelist_.contains(status) || !allowed_methods_.contains(result.request.method)) return std::nullopt;
  if (honours_retry_after(status)) {
    if (const auto header = result.response->headers.get("Retry-After")) {
      // This wait is not limited by BACKOFF_MAX; an unreadable header falls through to backoff().
      if (auto wait = parse_retry_after(*header)) return wait;
    }
  }
  return backoff(result.attempt);
}

std::optional<utils::Seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  const std::string trimmed(text::trim(value));
  if (trimmed.empty()) return std::nullopt;
  // Signs and decimal points fail this test, so "-5" or "1.5" is tried as a date and gives none.
  if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long seconds = 0;
    if (!text::parse_int(trimmed, seconds)) return std::nullopt;
    return utils::Seconds(static_cast<double>(seconds));
  }
  const auto when = parse_http_date(trimmed);
  if (!when) return std::nullopt;
  const utils::Seconds wait = *when - now;
  return wait.count() > 0 ? wait : utils::Seconds(0);
}

}  // namespace qor::assets
