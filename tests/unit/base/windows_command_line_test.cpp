// The command lines Windows programs and batch files are started with, checked against models of
// the two readers: the C runtime's argument splitting, and cmd.exe's reading of a command.
#include "base/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::process {
namespace {

// The C runtime's splitting (as since 2008): 2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 give n and a literal quote, other backslashes stand; inside quotes "" is
// a literal quote.
std::vector<std::string> split_like_the_c_runtime(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t end = i;
        while (end < line.size() && line[end] == '\\') ++end;
        const std::size_t count = end - i;
        if (end < line.size() && line[end] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++end;
          }
        } else {
          arg.append(count, '\\');
        }
        i = end;
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

// What cmd.exe makes of the "%" form: "%%cd:~," and the "%" after it leave one "%".
std::string expand_percent_form(std::string text) {
  const std::string form = "%%cd:~,%";
  for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1))
    text.replace(at, form.size(), "%");
  return text;
}

const std::vector<std::string> NASTY = {"plain",
                                        "Lab 7",
                                        "Lab&calc.exe",
                                        "a|b",
                                        "x>y",
                                        "x<y",
                                        "^",
                                        "(a)",
                                        "%PATH%",
                                        "50%",
                                        "a\"b",
                                        "a\"&calc&\"",
                                        "C:\\dir\\",
                                        "C:\\Program Files (x86)\\x",
                                        "\"quoted\"",
                                        "!USERNAME!",
                                        "a,b;c=d",
                                        "",
                                        "caf\xC3\xA9",
                                        "\\\\server\\share",
                                        "back\\\"quote",
                                        "tab\there",
                                        "%%",
                                        "trail\\\\",
                                        "-qor-suite-root"};

TEST(WindowsCommandLine, ProgramsReadTheirArgumentsBackUnchanged) {
  std::vector<std::string> argv = {"C:\\Program Files\\tavElorn\\tavelorn.exe"};
  argv.insert(argv.end(), NASTY.begin(), NASTY.end());
  EXPECT_EQ(split_like_the_c_runtime(windows_command_line(argv)), argv);
  std::string line;
  append_argument(line, "C:\\a b\\");
  EXPECT_EQ(line, "\"C:\\a b\\\\\"");
}

TEST(WindowsCommandLine, BatchFilesRunThroughCmdWithEveryArgumentQuotedForIt) {
  EXPECT_TRUE(is_batch_file("C:/Program Files/tavElorn/tavelorn.bat"));
  EXPECT_TRUE(is_batch_file("run.CMD"));
  EXPECT_FALSE(is_batch_file("tavelorn.exe"));
  EXPECT_FALSE(is_batch_file("bat"));

  const std::string script = "C:/Program Files/tavElorn/tavelorn.bat";
  std::vector<std::string> argv = {script};
  argv.insert(argv.end(), NASTY.begin(), NASTY.end());
  const std::string line = windows_command_line(argv);
  const std::string start = "cmd.exe /d /e:ON /v:OFF /c \"\"" + script + "\" ";
  ASSERT_EQ(line.substr(0, start.size()), start);
  ASSERT_EQ(line.back(), '"');

  // cmd.exe drops the outer quotes of /c's text; no character it acts on is then left outside
  // quotes, and no "%" is left but in the form that expands to itself.
  const std::string after_c = line.substr(line.find("/c ") + 3);
  const std::string command = after_c.substr(1, after_c.size() - 2);
  ASSERT_EQ(command.substr(0, script.size() + 2), "\"" + script + "\"");
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') quoted = !quoted;
    if (!quoted) {
      EXPECT_EQ(std::string_view("&|<>^()").find(c), std::string_view::npos) << "unquoted " << c << " in " << line;
    }
  }
  const std::string args_text = line.substr(start.size(), line.size() - start.size() - 1);
  std::string without_form = args_text;
  for (std::size_t at; (at = without_form.find("%%cd:~,%")) != std::string::npos;) without_form.erase(at, 8);
  EXPECT_EQ(without_form.find('%'), std::string::npos) << args_text;

  // The batch file hands %* on to its program, which reads the arguments back unchanged.
  EXPECT_EQ(split_like_the_c_runtime(expand_percent_form(args_text)), NASTY);
}

TEST(WindowsCommandLine, BatchArgumentsPinned) {
  struct Case {
    std::string argument;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},        {"Lab&calc.exe", "\"Lab&calc.exe\""}, {"a\"b", "\"a\"\"b\""},
      {"50%", "\"50%%cd:~,%\""}, {"C:\\dir\\", "\"C:\\dir\\\\\""},     {"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_command_line("t.bat", {c.argument}), "/d /e:ON /v:OFF /c \"\"t.bat\" " + c.written + "\"")
        << c.argument;
  }
}

TEST(WindowsCommandLine, WhatABatchFileCannotBeGivenIsRefused) {
  for (const std::string& argument : {std::string("two\nlines"), std::string("cr\r"), std::string("nul\0x", 5)})
    EXPECT_THROW(windows_command_line({"tool.bat", "ok", argument}), UnsafeBatchArgument);
  EXPECT_THROW(windows_command_line({"C:/100%/tool.bat"}), UnsafeBatchArgument);
  EXPECT_THROW(windows_command_line({"C:/a\"b/tool.cmd"}), UnsafeBatchArgument);
  // A program that is not a batch file takes them as they are.
  EXPECT_EQ(split_like_the_c_runtime(windows_command_line({"tool.exe", "two\nlines"})),
            (std::vector<std::string>{"tool.exe", "two\nlines"}));
}

}  // namespace
}  // namespace qor::process
