/*
 * A pattern is compiled once into segments, each a list of tokens, and can then be tested against
 * many paths. Matching works on two levels: the outer one tracks how many path segments the
 * pattern can have covered so far, and the inner one compares a single segment with a single name.
 * Both sides are decoded by the same function, so case is treated alike in pattern and name.
 */
#include "asset_manager/common/glob_pattern.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

namespace qor::assets {
namespace {

// Works in code points, so that "?" and a set each take one whole character, not one byte of it.
std::u32string decode(std::string_view text, bool case_sensitive) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::utf8_next(text, pos);
    // Case folding covers ASCII letters, which is what the platform folds for the names in use.
    if (!case_sensitive && c >= U'A' && c <= U'Z') c += U'a' - U'A';
    out += c;
  }
  return out;
}

// Keeps empty parts, so "a/b/" gives "a", "b" and "". The result has at least one part, which lets
// the constructor call back(). The views point into the pattern text.
std::vector<std::string_view> split_segments(std::string_view pattern) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= pattern.size(); ++i) {
#ifdef _WIN32
    const bool separator = i == pattern.size() || pattern[i] == '/' || pattern[i] == '\\';
#else
    const bool separator = i == pattern.size() || pattern[i] == '/';
#endif
    if (separator) {
      out.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern, bool case_sensitive) : case_sensitive_(case_sensitive) {
  if (pattern.empty()) throw AssetManagerException("An ignore pattern is empty");
  if (is_absolute_on_any_platform(pattern)) {
    throw AssetManagerException(
        fmt::format("The ignore pattern {} is absolute; patterns are relative to the asset folder", pattern));
  }
  auto parts = split_segments(pattern);
  // An empty last part is the trace of a trailing slash; it must be noted before the loop drops
  // empty parts.
  if (parts.back().empty()) folders_only_ = true;
  for (const auto part : parts) {
    // "./a//b" therefore compiles to the same segments as "a/b". A pattern of just "." keeps no
    // segment and matches only the asset folder itself.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      throw AssetManagerException(fmt::format("The ignore pattern {} leads out of the asset folder", pattern));
    }
    segments_.push_back(compile_segment(part));
  }
}

GlobPattern::Segment GlobPattern::compile_segment(std::string_view text) {
  Segment segment;
  if (text == "**") {
    segment.globstar = true;
    return segment;
  }
  const std::u32string chars = decode(text, case_sensitive_);
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    if (c == U'*') {
      // Adjacent stars collapse into one token, so "a**b" means the same as "a*b".
      if (segment.tokens.empty() || segment.tokens.back().kind != Token::Kind::ANY_RUN) {
        segment.tokens.push_back({Token::Kind::ANY_RUN});
      }
      continue;
    }
    if (c == U'?') {
      segment.tokens.push_back({Token::Kind::ONE});
      continue;
    }
    if (c == U'[') {
      // The closing bracket; a "]" right after "[" or "[!" belongs to the set.
      std::size_t j = i + 1;
      if (j < n && chars[j] == U'!') ++j;
      // Stepping over this bracket makes "[]a]" a set of "]" and "a". In "[]" no closing bracket
      // is then left, and both characters become literals.
      if (j < n && chars[j] == U']') ++j;
      while (j < n && chars[j] != U']') ++j;
      if (j < n) {
        CharSet set;
        std::size_t k = i + 1;
        if (chars[k] == U'!') {
          set.negated = true;
          ++k;
        }
        while (k < j) {
          // A range needs a character on both sides of the dash before the closing bracket, so in
          // "[a-]" the dash is an ordinary member.
          if (k + 2 < j && chars[k + 1] == U'-') {
            set.ranges.emplace_back(chars[k], chars[k + 2]);  // a reversed range matches nothing
            k += 3;
          } else {
            set.ranges.emplace_back(chars[k], chars[k]);
            ++k;
          }
        }
        sets_.push_back(std::move(set));
        // The token holds an index, not a pointer, since sets_ may move its elements as later sets
        // are added.
        segment.tokens.push_back({Token::Kind::SET, 0, sets_.size() - 1});
        i = j;
        continue;
      }
      // An unclosed "[" stands for itself.
    }
    segment.tokens.push_back({Token::Kind::LITERAL, c});
  }
  return segment;
}

bool GlobPattern::segment_matches(const Segment& segment, std::string_view name_text) const {
  const std::u32string name = decode(name_text, case_sensitive_);
  const auto& tokens = segment.tokens;
  const auto single = [&](const Token& token, char32_t c) {
    switch (token.kind) {
      case Token::Kind::LITERAL: return token.literal == c;
      case Token::Kind::ONE: return true;
      case Token::Kind::SET: {
        const CharSet& set = sets_[token.set];
        bool inside = false;
        for (const auto& [low, high] : set.ranges) inside = inside || (low <= c && c <= high);
        return inside != set.negated;
      }
      // ANY_RUN does not get here: the loop below handles it before calling single.
      default: return false;
    }
  };
  // Greedy matching that backtracks to the last "*".
  std::size_t t = 0;
  std::size_t n = 0;
  std::size_t star = std::u32string::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::ANY_RUN) {
      star = t++;
      star_name = n;
    } else if (t < tokens.size() && single(tokens[t], name[n])) {
      ++t;
      ++n;
    } else if (star != std::u32string::npos) {
      // Let the last star take one more character and retry after it. With "*ab" and "aab", "b"
      // fails on the second "a"; the star then takes the first "a" and "ab" matches the rest.
      // Earlier stars need no retry.
      t = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::ANY_RUN) ++t;
  return t == tokens.size();
}

bool GlobPattern::matches(std::span<const std::string> path, bool is_folder) const {
  if (folders_only_ && !is_folder) return false;
  // reach[j]: the pattern segments so far can match the first j path segments.
  std::vector<char> reach(path.size() + 1, 0);
  reach[0] = 1;
  for (const auto& segment : segments_) {
    std::vector<char> next(path.size() + 1, 0);
    if (segment.globstar) {
      char any = 0;
      for (std::size_t j = 0; j <= path.size(); ++j) {
        any = static_cast<char>(any | reach[j]);
        next[j] = any;
      }
    } else {
      for (std::size_t j = 1; j <= path.size(); ++j) {
        next[j] = static_cast<char>(reach[j - 1] && segment_matches(segment, path[j - 1]));
      }
    }
    reach.swap(next);
  }
  // The whole path must be covered: "build" does not match "build/x". Callers that want a folder's
  // contents included must carry the result down themselves.
  return reach[path.size()] != 0;
}

bool GlobPattern::matches(std::string_view relative_path, bool is_folder) const {
  std::vector<std::string> parts;
  for (auto& part : text::split(relative_path, "/")) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return matches(std::span<const std::string>(parts), is_folder);
}

}  // namespace qor::assets
