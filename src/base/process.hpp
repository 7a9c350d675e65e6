#pragma once
// Process control: start a program without a shell, read its merged output, wait with a
// time-out, list and kill its descendants. One interface for Linux and macOS (process_posix.cpp
// and a process table each) and Windows (process_win32.cpp, hidden window on start).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::process {

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  std::vector<std::string> argv;                          // argv[0] is the program: a path, or a name looked up in PATH
  std::optional<Environment> environment = std::nullopt;  // the child's whole environment; none: the parent's
  std::optional<std::filesystem::path> working_directory = std::nullopt;
  bool capture_output = true;  // standard output and error into one pipe that read_line() reads
  bool hide_window = true;     // Windows: start without showing a console window
};

class ChildProcess {
 public:
  // Starts the program; standard input is the null device. Throws std::system_error when the
  // program cannot be started (not found, not executable, ...). On Windows a batch file runs
  // through cmd.exe with every argument escaped for it (windows_command_line.hpp), and an
  // argument it cannot be given safely throws UnsafeBatchArgument.
  static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options);

  ~ChildProcess();  // closes the output pipe; does not stop the process
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // The next line of output without its line end ("\n", "\r\n" or a lone "\r"), as raw bytes
  // (output_text() reads them as text); nullopt once the output has ended. Blocks; to be called
  // from one thread.
  std::optional<std::string> read_line();

  // The exit status once the process has ended: the exit code, or minus the signal number when
  // a signal ended it. Safe to call from several threads.
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();

  // Sends SIGKILL (TerminateProcess on Windows) unless the process has already been reaped.
  void kill();

 private:
  ChildProcess(int pid, int output_fd) : pid_(pid), output_fd_(output_fd) {}
  // Appends the next piece of output to buffer_; false once the output has ended (per platform).
  bool read_chunk();

  struct State;
  int pid_;
  int output_fd_;
  std::string buffer_;
  bool output_ended_ = false;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// A child's output as UTF-8 text: the bytes read in the platform's default encoding (the ANSI
// code page on Windows, UTF-8 elsewhere), bytes it cannot decode replaced.
std::string output_text(std::string_view bytes);

// The parent's environment as a map.
Environment current_environment();

// Whether a process with this id exists (a zombie counts as gone).
bool exists(int pid);

// The process's short name ("runscript"), or empty when it is gone.
std::string name_of(int pid);

// Every descendant of pid as it is now: children, their children, and so on (not pid itself).
std::vector<int> descendants(int pid);

enum class KillOutcome { killed, already_gone };
// Kills the process outright; throws std::system_error on failures other than "already gone".
KillOutcome kill_outright(int pid);

}  // namespace qor::process
