/*
 * Runs a program with its three standard streams on pipes and gathers what it writes. run_process
 * spawns the child with the environment from changed_environment, closes its own copies of the
 * child's pipe ends, serves all the pipes from one poll loop until both outputs have ended, and
 * then reaps the child. kill_process_tree stands apart and deals with processes that are still
 * running.
 */
#include "support/child_process.hpp"

#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qor::test {
namespace {

// Owns both ends of a pipe: fd[0] reads, fd[1] writes. An end set to -1 is closed, so close_end
// may be repeated and the destructor closes only what is left.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // With O_CLOEXEC the child keeps just the copies that dup2 makes as 0, 1 and 2. Otherwise it
    // would inherit the write end of its own standard input and never see that input end.
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (const auto& [name, value] : changed_environment(changes)) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::map<std::string, std::string> changed_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    // Only the first "=" separates, so "A=b=c" gives A the value "b=c". Entries without one are
    // dropped.
    const auto eq = text.find('=');
    if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  return values;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Has to outlive the spawn call, since env holds pointers into these strings.
  const auto env_texts = child_environment(options.env);
  std::vector<char*> env;
  for (const auto& entry : env_texts) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  // While this process held a write end of an output pipe, reading it would never report the end
  // and the loop below would not finish.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Feed standard input and drain both outputs together so that no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  std::size_t written = 0;
  // With nothing to send, the child sees the end of its input at once.
  if (options.stdin_text.empty()) in.close_end(1);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::vector<pollfd> fds;
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      // Hang-ups and errors set revents too; the read or write that follows then reports them.
      if (!p.revents) continue;
      if (p.fd == in.fd[1]) {
        const ssize_t n = write(p.fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A failed write, such as to a child that has closed its input, stops the feeding but not
        // the collecting of output.
        if (n < 0 || written == options.stdin_text.size()) in.close_end(1);
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        (p.fd == out.fd[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (p.fd == out.fd[0]) {
          out.close_end(0);
        } else {
          err.close_end(0);
        }
      }
    }
  }
  // A child may close its outputs while still reading input; without this close the wait below
  // could hang.
  in.close_end(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void kill_process_tree(int pid) {
  if (!process::exists(pid)) return;
  // The descendants are looked up while the parent still lives, because its death would hand its
  // children to another parent and break the link.
  for (int descendant : process::descendants(pid)) process::kill_outright(descendant);
  process::kill_outright(pid);
}

}  // namespace qor::test
