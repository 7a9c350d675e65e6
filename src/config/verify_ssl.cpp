/*
 * Turns the text of a setting into the yes or no for TLS certificate checking.
 */
#include "config/verify_ssl.hpp"

#include "base/log.hpp"
#include "base/python_repr.hpp"
#include "base/text.hpp"

namespace qor::config {

bool verify_ssl_enabled(const OptionalText& value, std::string_view key) {
  if (!value) return true;
  const std::string word = text::to_lower(text::trim(*value));
  // The trimming above comes first, so a value of blanks alone counts as empty and leaves checking
  // on.
  if (word.empty() || word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  log::get()->warn("The setting [{}] has the value {}, which is neither on nor off: TLS certificate checking stays on",
                   key, text::py_repr(*value));
  return true;
}

}  // namespace qor::config
