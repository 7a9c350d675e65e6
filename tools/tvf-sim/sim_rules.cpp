/*
 * Turns rule lines into the misbehaviour and settings that apply to one request. Lines are split
 * into words and checked when they are added or read; current() then replays the command line's
 * rules followed by those of the control file, each overwriting what earlier ones set. Nothing
 * read from the control file is kept between calls.
 */
#include "sim_rules.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tvfsim {

namespace {

const std::set<std::string> ACTIONS = {"fault",     "delay", "hang", "drop", "reset", "cut",    "malformed",
                                       "nonstruct", "bare",  "huge", "http", "crash", "ignore", "behave"};

// Expects at least one word; callers drop empty lines first. Any other head passes as a method
// name, so only the action after it is checked.
void check(const std::vector<std::string>& words) {
  const auto& head = words.front();
  if (head == "hosts" || head == "screenshots") return;
  if (head == "screen") {
    if (words.size() != 3 || std::stoi(words[1]) < 0 || std::stoi(words[2]) < 0) {
      throw std::invalid_argument("screen WIDTH HEIGHT");
    }
    return;
  }
  if (words.size() < 2 || !ACTIONS.contains(words[1])) {
    throw std::invalid_argument("not a rule: " + head + (words.size() > 1 ? " " + words[1] : ""));
  }
}

}  // namespace

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  // Without a "#", find() gives npos and substr() keeps the whole line. A "#" inside a fault text
  // cuts it too.
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void Rules::add(const std::string& line) {
  auto words = words_of(line);
  if (words.empty()) return;
  check(words);
  rules_.push_back(std::move(words));
}

void Rules::apply(const std::vector<std::string>& words, const std::string& method, Misbehaviour& misbehaviour,
                  Settings& settings) {
  const auto& head = words.front();
  if (head == "hosts") {
    settings.hosts.clear();
    for (std::size_t i = 1; i < words.size(); ++i) {
      const auto eq = words[i].find('=');
      // "SUT1=Connected" becomes a name and a status; a word without "=" gets an empty status.
      // "hosts" alone leaves the list empty.
      settings.hosts.emplace_back(words[i].substr(0, eq), eq == std::string::npos ? "" : words[i].substr(eq + 1));
    }
  } else if (head == "screenshots") {
    settings.screenshots.assign(words.begin() + 1, words.end());
  } else if (head == "screen") {
    settings.screen_width = std::stoi(words[1]);
    settings.screen_height = std::stoi(words[2]);
  } else if (head == "*" || head == method) {
    // "behave" clears an earlier rule: after "* drop" and "GetScreen behave", only GetScreen
    // answers normally.
    misbehaviour.action = words[1] == "behave" ? "" : words[1];
    misbehaviour.args.assign(words.begin() + 2, words.end());
  }
}

std::pair<Misbehaviour, Settings> Rules::current(const std::string& method) const {
  // Works on a copy, so rules deleted from the control file stop counting at the next request.
  std::vector<std::vector<std::string>> rules = rules_;
  if (control_file_) {
    std::ifstream in(*control_file_);
    for (std::string line; std::getline(in, line);) {
      auto words = words_of(line);
      if (words.empty()) continue;
      try {
        check(words);
        rules.push_back(std::move(words));
      } catch (const std::exception&) {
        // a rule being written right now, or a typo: the other rules still count
      }
    }
  }
  Misbehaviour misbehaviour;
  Settings settings;
  for (const auto& words : rules) apply(words, method, misbehaviour, settings);
  return {misbehaviour, settings};
}

}  // namespace tvfsim
