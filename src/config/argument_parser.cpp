/*
 * Parses a command line in the manner of Python's argparse: options are matched by exact flag, by
 * unambiguous prefix or as joined short flags, and each hit goes to the caller's action under the
 * index that add_option returned. parse_known_args first classifies the arguments, then takes the
 * options with their values and returns the rest in order. Help and usage errors leave as a thrown
 * ArgumentsExit carrying text from the format functions. Index 0 belongs to the help option, which
 * the constructor registers before any other.
 */
#include "config/argument_parser.hpp"

#include "base/python_repr.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace qor::config {
namespace {

// Expects an argument that starts with '-', as the scan begins after it.
bool looks_like_negative_number(const std::string& arg) {
  // -5, -.5, -1.5: argparse takes these for values, not options.
  std::size_t i = 1;
  while (i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i]))) ++i;
  // Digits to the end: "-5" stops at 2 and passes, a lone "-" stops at 1 and does not.
  if (i == arg.size()) return i > 1;
  if (arg[i] != '.') return false;
  const std::size_t fraction = ++i;
  while (i < arg.size() && std::isdigit(static_cast<unsigned char>(arg[i]))) ++i;
  // At least one digit must follow the point, so "-.5" passes and "-1." does not.
  return i == arg.size() && i > fraction;
}

// Greedy word wrap: white space runs count as one blank; words longer than the width are cut.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (!text::is_space(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> lines;
  std::string line;
  for (auto& next : words) {
    // The extra 1 is the blank that would join the word to the line.
    if (!line.empty() && line.size() + 1 + next.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    // A word longer than the width always finds the line empty here, as the test above has just
    // flushed it. With width 4, "abcdefghij" gives "abcd" and "efgh", and "ij" starts the next
    // line. The width must be above zero or this would not end; the callers here pass at least 11.
    while (line.empty() && next.size() > width) {
      lines.push_back(next.substr(0, width));
      next.erase(0, width);
    }
    if (!line.empty()) line += ' ';
    line += next;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Known arguments have a Match beside them; the other kinds end among the leftovers unless a
// Positional is taken as an option's value.
enum class ArgKind { Positional, Unknown, Known, DoubleDash, AfterDoubleDash };

}  // namespace

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
  // Must stay the first entry: parse_known_args recognises help by index 0.
  options_.push_back({{"-h", "--help"}, false, "", "show this help message and exit"});
}

std::size_t ArgumentParser::add_option(Option option) {
  options_.push_back(std::move(option));
  return options_.size() - 1;
}

// The first registered option with the flag wins; `index` is written only on a hit and may be
// null.
const ArgumentParser::Option* ArgumentParser::find_flag(const std::string& flag, std::size_t* index) const {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (std::find(options_[i].flags.begin(), options_[i].flags.end(), flag) != options_[i].flags.end()) {
      if (index) *index = i;
      return &options_[i];
    }
  }
  return nullptr;
}

// Needs at least two characters with '-' first, as arg[1] is read below. Exact flags are tried
// before prefixes, so with "--env" and "--env-id" both registered, "--env" is not ambiguous.
std::optional<ArgumentParser::Match> ArgumentParser::classify(const std::string& arg) const {
  std::size_t index = 0;
  if (find_flag(arg, &index)) return Match{index, arg, std::nullopt};
  if (const auto eq = arg.find('='); eq != std::string::npos) {
    const std::string flag = arg.substr(0, eq);
    if (find_flag(flag, &index)) return Match{index, flag, arg.substr(eq + 1)};
  }
  std::vector<Match> candidates;
  if (arg[1] == '-') {
    const auto eq = arg.find('=');
    // Without '=' the position is npos and the prefix is the whole argument; "--po=80" gives the
    // prefix "--po" and the value "80".
    const std::string prefix = arg.substr(0, eq);
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
    for (std::size_t i = 0; i < options_.size(); ++i) {
      for (const auto& flag : options_[i].flags) {
        if (flag.rfind(prefix, 0) == 0) candidates.push_back({i, flag, value});
      }
    }
  } else {
    // One dash can be read two ways: "-p80" is the flag "-p" with "80" joined to it, or the
    // beginning of a longer flag spelled with one dash. Both readings are collected, so a clash
    // shows up as ambiguous.
    const std::string short_flag = arg.substr(0, 2);
    for (std::size_t i = 0; i < options_.size(); ++i) {
      for (const auto& flag : options_[i].flags) {
        if (flag == short_flag) {
          candidates.push_back({i, flag, arg.substr(2)});
        } else if (flag.rfind(arg, 0) == 0) {
          candidates.push_back({i, flag, std::nullopt});
        }
      }
    }
  }
  // Candidates are counted by flag, so two flags of one option sharing the prefix are ambiguous
  // too.
  if (candidates.size() > 1) {
    std::vector<std::string> flags;
    for (const auto& candidate : candidates) flags.push_back(candidate.flag);
    fail("ambiguous option: " + arg + " could match " + text::join(flags, ", "));
  }
  if (candidates.size() == 1) return candidates.front();
  return std::nullopt;
}

std::vector<std::string> ArgumentParser::parse_known_args(const std::vector<std::string>& args,
                                                          const Action& action) const {
  // First pass, as argparse does: what each argument is (ambiguous prefixes fail here).
  std::vector<ArgKind> kinds;
  std::vector<std::optional<Match>> matches(args.size());
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended) {
      kinds.push_back(ArgKind::AfterDoubleDash);
    } else if (arg == "--") {
      kinds.push_back(ArgKind::DoubleDash);
      // From here on nothing is classified, even if it looks like an option.
      options_ended = true;
    } else if (arg.size() < 2 || arg[0] != '-') {
      // Catches the empty argument and a lone "-", which classify could not take.
      kinds.push_back(ArgKind::Positional);
    } else if ((matches[i] = classify(arg))) {
      // Asked before the number test, so a registered flag such as "-5" wins over the negative
      // number.
      kinds.push_back(ArgKind::Known);
    } else if (looks_like_negative_number(arg) || arg.find(' ') != std::string::npos) {
      kinds.push_back(ArgKind::Positional);
    } else {
      kinds.push_back(ArgKind::Unknown);
    }
  }

  std::vector<std::string> leftovers;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (kinds[i] != ArgKind::Known) {
      // The "--" itself is kept too, so the caller can still see where the options ended.
      leftovers.push_back(args[i]);
      continue;
    }
    Match match = *matches[i];
    // Options taken from one argument, with their values: "-hx" may hold several short flags.
    std::vector<std::pair<std::size_t, std::string>> taken;
    // Each round handles one flag. For "-vp80", where only -p takes a value, the first round takes
    // -v and leaves "p80"; the second finds -p with the value "80" and stops.
    while (true) {
      const Option& option = options_[match.option];
      if (match.explicit_value) {
        const std::string& value = *match.explicit_value;
        if (option.takes_value) {
          taken.emplace_back(match.option, value);
          break;
        }
        // Only single-dash flags can be joined; "--flag=1" for an option without a value is an
        // error.
        if (match.flag[1] != '-' && !value.empty()) {
          taken.emplace_back(match.option, std::string());
          const std::string next_flag = std::string("-") + value[0];
          std::size_t next = 0;
          if (!find_flag(next_flag, &next)) fail(match.option, "ignored explicit argument " + text::py_repr(value));
          // One character is used up each round, so the loop ends.
          match = Match{next, next_flag, value.size() > 1 ? std::optional<std::string>(value.substr(1)) : std::nullopt};
          continue;
        }
        fail(match.option, "ignored explicit argument " + text::py_repr(value));
      }
      if (!option.takes_value) {
        taken.emplace_back(match.option, std::string());
        break;
      }
      // The value must be classified as Positional: another option, an unknown one or "--" is not
      // taken as a value. Raising i below keeps the value out of the leftovers.
      if (i + 1 >= args.size() || kinds[i + 1] != ArgKind::Positional) fail(match.option, "expected one argument");
      taken.emplace_back(match.option, args[++i]);
      break;
    }
    // Runs only once the whole argument has been understood, so an error within joined flags
    // triggers none of their actions; those of earlier arguments have already run.
    for (const auto& [option, value] : taken) {
      if (option == 0) throw ArgumentsExit::help(format_help());
      try {
        action(option, value);
      } catch (const InvalidOptionValue& error) {
        // Puts the option's name before the action's complaint and turns it into a usage error.
        fail(option, error.what());
      }
    }
  }
  return leftovers;
}

std::string ArgumentParser::option_name(std::size_t option) const {
  return text::join(options_[option].flags, "/");
}

void ArgumentParser::fail(std::size_t option, const std::string& message) const {
  fail("argument " + option_name(option) + ": " + message);
}

void ArgumentParser::fail(const std::string& message) const {
  throw ArgumentsExit::usage_error(message, format_usage() + prog_ + ": error: " + message + "\n");
}

int ArgumentParser::width() const {
  long long columns = 80;
  // A missing, unreadable or non-positive COLUMNS counts as 80, which gives a width of 78.
  if (const char* env = std::getenv("COLUMNS"); !env || !text::parse_int(env, columns) || columns <= 0) columns = 80;
  return static_cast<int>(columns) - 2;
}

std::string ArgumentParser::invocation(const Option& option) const {
  std::vector<std::string> parts;
  for (const auto& flag : option.flags) parts.push_back(option.takes_value ? flag + " " + option.metavar : flag);
  return text::join(parts, ", ");
}

std::string ArgumentParser::format_usage() const {
  const std::string prefix = "usage: ";
  std::vector<std::string> parts{prog_};
  for (const auto& option : options_) {
    parts.push_back("[" + option.flags.front() + (option.takes_value ? " " + option.metavar : "") + "]");
  }
  const std::size_t text_width = static_cast<std::size_t>(std::max(width(), 11));
  const std::string one_line = text::join(parts, " ");
  // Measured with the prefix, since both share the first line.
  if (prefix.size() + one_line.size() <= text_width) return prefix + one_line + "\n";
  // Too long: the options continue below, aligned after the program name.
  const std::size_t indent = prefix.size() + prog_.size() + 1;
  std::vector<std::string> lines;
  std::string line;
  // Counts the columns used, prefix or indent included. It starts one short because each part adds
  // its own length plus one blank: for the program "tool", 6 + 5 gives 11, the length of "usage:
  // tool".
  std::size_t length = prefix.size() - 1;
  for (const auto& part : parts) {
    if (!line.empty() && length + 1 + part.size() > text_width) {
      lines.push_back(line);
      line.clear();
      length = indent - 1;
    }
    if (!line.empty()) line += ' ';
    line += part;
    length += part.size() + 1;
  }
  if (!line.empty()) lines.push_back(line);
  std::string usage = prefix + lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "\n" + std::string(...).
    usage += '\n';
    usage.append(indent, ' ');
    usage += lines[i];
  }
  return usage + "\n";
}

std::string ArgumentParser::format_help() const {
  const int total = width();
  // The help column is at most 24 and moves left on narrow terminals, down to 4: a width of 78
  // gives 24, a width of 30 gives 10.
  const std::size_t max_help_position = static_cast<std::size_t>(std::min(24, std::max(total - 20, 4)));
  std::size_t longest = 0;
  for (const auto& option : options_) longest = std::max(longest, invocation(option).size() + 2);
  const std::size_t help_position = std::min(longest + 2, max_help_position);
  const std::size_t help_width = static_cast<std::size_t>(std::max(total - static_cast<int>(help_position), 11));
  // Leaves out two columns of indent and two of gap. The help position is at least 4, so this
  // cannot wrap below zero. If "-h, --help" is the longest entry, its 10 characters give a help
  // position of 14 and a width of 10 here.
  const std::size_t action_width = help_position - 4;

  std::string help = format_usage() + "\n";
  for (const auto& line : wrap(description_, static_cast<std::size_t>(std::max(total, 11)))) help += line + "\n";
  help += "\noptions:\n";
  for (const auto& option : options_) {
    const std::string header = invocation(option);
    const auto lines = wrap(option.help, help_width);
    std::size_t first = 0;
    // A header that fits shares its line with the start of the help text, padded to the help
    // column; a longer one stands alone and the text begins below it.
    if (header.size() <= action_width && !lines.empty()) {
      help += "  " + header + std::string(action_width - header.size() + 2, ' ') + lines[0] + "\n";
      first = 1;
    } else {
      help += "  " + header + "\n";
    }
    for (std::size_t i = first; i < lines.size(); ++i) help += std::string(help_position, ' ') + lines[i] + "\n";
  }
  return help;
}

}  // namespace qor::config
