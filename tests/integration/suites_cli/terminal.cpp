/*
 * Starts a program on a pseudo-terminal and collects what it writes, and rebuilds from such bytes
 * the rows a screen of a given width would show. The two functions share no state: the caller
 * passes the collected output and the same width on to the replay, which works on a grid of cells
 * and counts each wrap.
 */
#include "terminal.hpp"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qor::test {

TerminalRun run_in_terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                            unsigned short columns) {
  // Everything execve needs is made before the fork: the child only calls async-signal-safe functions.
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  // Only pointers are stored, so the strings must be complete and stay put until execve; a string
  // added later could move them.
  std::vector<char*> envp, args;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& arg : argv_copy) args.push_back(arg.data());
  args.push_back(nullptr);

  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its children have closed the terminal
    }
  }
  ::close(master);
  // The child is reaped only after its output has been read to the end; waiting first could block
  // both once the terminal's buffer is full.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is reported the way a shell does it: SIGINT, 2, gives 130.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Screen replay(std::string_view output, std::size_t columns) {
  Screen screen;
  std::vector<std::vector<std::string>> rows(1);
  std::size_t row = 0, column = 0;
  const auto next_row = [&] {
    if (++row == rows.size()) rows.emplace_back();
  };
  for (std::size_t at = 0; at < output.size();) {
    const auto c = static_cast<unsigned char>(output[at]);
    if (c == '\r') {
      column = 0;
      ++at;
    } else if (c == '\n') {
      next_row();
      ++at;
    } else if (c == '\b') {
      if (column > 0) --column;
      ++at;
    } else if (c == 0x1b && at + 1 < output.size() && output[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e)) ++end;
      // Cells from the cursor onward are dropped; a cursor at or past the end of the row erases
      // nothing.
      if (end < output.size() && output[end] == 'K' && rows[row].size() > column) rows[row].resize(column);
      at = end + 1;
    } else if (c < 0x20) {
      ++at;
    } else {
      std::size_t length = 1;
      while (at + length < output.size() && (static_cast<unsigned char>(output[at + length]) & 0xc0) == 0x80) ++length;
      // The wrap waits for the next character: at 40 columns the 40th fills the row and only the
      // 41st counts.
      if (column == columns) {  // the terminal wraps
        ++screen.wraps;
        column = 0;
        next_row();
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, " ");
      rows[row][column++] = std::string(output.substr(at, length));
      at += length;
    }
  }
  for (const auto& cells : rows) {
    std::string text;
    for (const auto& cell : cells) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    screen.rows.push_back(std::move(text));
  }
  return screen;
}

}  // namespace qor::test
