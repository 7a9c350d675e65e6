#include "base/windows_command_line.hpp"

#include "base/text.hpp"

namespace qor::process {
namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every ASCII character but letters, digits and these few is quoted: cmd.exe gives a meaning to
// many of the others, and to the argument splitting of a batch file "," ";" "=" are spaces too.
bool needs_quotes_for_cmd(char c) {
  constexpr std::string_view PLAIN = "#$*+-./:?@\\_";
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return false;  // a byte of a UTF-8 character: never one of cmd.exe's
  return !is_ascii_alphanumeric(c) && PLAIN.find(c) == std::string_view::npos;
}

void append_batch_argument(std::string& line, std::string_view argument) {
  if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw UnsafeBatchArgument(
        "An argument for a batch file holds a line break or a NUL, which cmd.exe would cut it at");
  bool quote = argument.empty() || argument.back() == '\\';
  for (const char c : argument) quote = quote || needs_quotes_for_cmd(c);
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      line += c;
      continue;
    }
    if (c == '"') {
      // Inside quotes cmd.exe takes "" as a quote that stays quoted; the backslashes before it
      // are doubled so that the program after the batch file reads them as they were.
      line.append(backslashes, '\\');
      line += '"';
    } else if (c == '%') {
      // "%%cd:~,%" reads as "%" followed by an empty piece of the variable cd: the "%" stays,
      // and can never pair with a later one into a variable's name.
      line += "%%cd:~,";
    }
    backslashes = 0;
    line += c;
  }
  if (quote) {
    line.append(backslashes, '\\');
    line += '"';
  }
}

}  // namespace

bool is_batch_file(std::string_view program) {
  const std::string lower = text::to_lower(program);
  return lower.ends_with(".bat") || lower.ends_with(".cmd");
}

void append_argument(std::string& line, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: doubled there, and one more escapes the quote.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');  // before the closing quote
  line += '"';
}

std::string batch_command_line(std::string_view script, const std::vector<std::string>& args) {
  if (script.find_first_of("\"%") != std::string_view::npos)
    throw UnsafeBatchArgument("The batch file's path holds a quote or \"%\", which cmd.exe cannot be given safely");
  // /d: no AutoRun commands; /e:ON: extensions, which the "%" form needs; /v:OFF: no "!" expansion.
  // /c strips the outer quotes and runs the rest as it stands.
  std::string line = "/d /e:ON /v:OFF /c \"\"";
  line += script;
  line += '"';
  for (const auto& argument : args) {
    line += ' ';
    append_batch_argument(line, argument);
  }
  line += '"';
  return line;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  if (is_batch_file(argv.front()))
    return "cmd.exe " + batch_command_line(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += ' ';
    append_argument(line, argument);
  }
  return line;
}

}  // namespace qor::process
