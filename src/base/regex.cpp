/*
 * Wraps PCRE2: a pattern is compiled once, and search(), match() and full_match() all go through
 * run(), differing only in the anchoring flags. A match stores byte offsets into the subject, from
 * which group() cuts its text, and find_all() repeats search() from the end of the previous match.
 * substitute() builds its result from those matches. Bad patterns and failures while matching
 * throw RegexError, whereas "no match" is an empty result.
 */
#include "base/regex.hpp"

// Must come before the include: it makes the plain pcre2_ names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

namespace qor {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::size_t group_count = 0;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

// A group that took no part in the match gives an empty view; has_group() tells it from one that
// matched empty text.
std::string_view Regex::Match::group(std::size_t index) const {
  if (!has_group(index)) return {};
  return subject.substr(spans[index]->first, spans[index]->second - spans[index]->first);
}

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {
}

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
  // Pattern and subject are UTF-8 and classes such as \w follow Unicode. Invalid bytes in a
  // subject simply never match, instead of making the call fail.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.dot_all) flags |= PCRE2_DOTALL;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
  if (!impl_->code) {
    throw RegexError("Invalid regular expression at offset " + std::to_string(offset) + ": " + error_text(error));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // a speed-up only; matching works without it
  uint32_t groups = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  impl_->group_count = groups;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

std::optional<Regex::Match> run(pcre2_code* code, std::size_t groups, std::string_view subject, std::size_t start,
                                uint32_t match_flags) {
  // A start equal to the size is allowed, since an empty match at the very end is possible.
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  // The whole subject is passed along with the offset, so lookbehinds and ^ still see the text
  // before start.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, match_flags,
                             data, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(data);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    throw RegexError("Regular expression match failed: " + error_text(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Regex::Match m{subject, {}};
  // One more than the groups, as entry 0 is the whole match.
  m.spans.resize(groups + 1);
  for (std::size_t i = 0; i <= groups; ++i) {
    // Offsets come in pairs, so group 2 is at 4 and 5. Groups that were not used stay without a
    // span.
    if (ovector[2 * i] != PCRE2_UNSET) m.spans[i] = std::make_pair(ovector[2 * i], ovector[2 * i + 1]);
  }
  pcre2_match_data_free(data);
  return m;
}

}  // namespace

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(impl_->code, impl_->group_count, subject, start, 0);
}

std::optional<Regex::Match> Regex::match(std::string_view subject, std::size_t start) const {
  return run(impl_->code, impl_->group_count, subject, start, PCRE2_ANCHORED);
}

bool Regex::full_match(std::string_view subject) const {
  auto m = run(impl_->code, impl_->group_count, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m.has_value();
}

// Matches do not overlap. For "a*" on "ba" they are 0-0, 1-2 and 2-2; the next start, 3, lies past
// the end and stops the loop.
std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> matches;
  std::size_t start = 0;
  while (start <= subject.size()) {
    auto m = search(subject, start);
    if (!m) break;
    std::size_t next = m->end();
    if (m->end() == m->start()) {
      // An empty match: step over one whole character so the next search can make progress.
      next = m->end() + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    matches.push_back(std::move(*m));
    start = next;
  }
  return matches;
}

// Copies the text between matches unchanged and expands the replacement for each match: \0 to \9
// take one digit, \g<12> takes a longer number, and 0 is the whole match. Any other backslash is
// copied as it is.
std::string Regex::substitute(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c == '\\' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        out.append(m.group(static_cast<std::size_t>(replacement[i + 1] - '0')));
        ++i;
      } else if (c == '\\' && replacement.substr(i).starts_with("\\g<")) {
        const std::size_t close = replacement.find('>', i);
        const std::size_t index = std::stoul(std::string(replacement.substr(i + 3, close - i - 3)));
        out.append(m.group(index));
        // Continue after the ">"; the loop's own increment steps over it.
        i = close;
      } else {
        out += c;
      }
    }
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace qor
