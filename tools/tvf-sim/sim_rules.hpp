#pragma once
// How tvf-sim behaves: rules from its command line and from an optional control file that it
// reads again before every request, so that a test can change the behaviour while it runs.
//
// One rule per line, words separated by blanks, "#" starts a comment:
//   METHOD ACTION [ARGS]   METHOD is a drive method ("execute", "GetScreen", ...) or "*"
//     fault CODE TEXT...   answer a fault
//     delay SECONDS        answer after a pause
//     hang                 never answer
//     drop                 close the connection without an answer
//     reset                reset the connection without an answer
//     cut                  close the connection in the middle of the answer
//     malformed            answer XML that is not well-formed
//     nonstruct            answer a text where a struct is expected
//     bare                 answer a struct (GetScreen: an array of one struct) without the usual members
//     huge BYTES           answer a struct whose "Output" holds BYTES characters
//     http STATUS          answer with that HTTP status and no XML
//     crash                end the process at once (SIGKILL)
//     ignore               (Quit) answer, but keep running
//   hosts NAME=STATUS...   the host list (default: SUT1=Connected Spare=Available)
//   screenshots NAME...    picture files that scripts write and name in their output
//   screen WIDTH HEIGHT    size of the screen picture (default 4 3)
// The last rule that names a method (or "*") decides for it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvfsim {

struct Misbehaviour {
  std::string action;  // empty: behave
  std::vector<std::string> args;
};

struct Settings {
  std::vector<std::pair<std::string, std::string>> hosts{{"SUT1", "Connected"}, {"Spare", "Available"}};
  std::vector<std::string> screenshots;
  int screen_width = 4;
  int screen_height = 3;
};

class Rules {
 public:
  // Ignores blank and comment lines; throws on a bad rule. Only before the server starts: the
  // rules are read from several threads afterwards.
  void add(const std::string& line);
  void set_control_file(std::filesystem::path file) { control_file_ = std::move(file); }

  // The misbehaviour for a method and the settings, after re-reading the control file.
  std::pair<Misbehaviour, Settings> current(const std::string& method) const;

 private:
  static void apply(const std::vector<std::string>& words, const std::string& method, Misbehaviour& misbehaviour,
                    Settings& settings);

  std::vector<std::vector<std::string>> rules_;
  std::optional<std::filesystem::path> control_file_;
};

std::vector<std::string> words_of(const std::string& line);

}  // namespace tvfsim
