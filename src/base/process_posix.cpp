#include "base/process.hpp"
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace qor::process {

struct ChildProcess::State {
  std::mutex mutex;
  std::optional<int> status;  // set once the child has been reaped
};

std::shared_ptr<ChildProcess::State> ChildProcess::make_state() {
  return std::make_shared<State>();
}

namespace {

std::system_error os_error(const std::string& what, int code = errno) {
  return std::system_error(code, std::generic_category(), what);
}

// Owns posix_spawn's attribute records for the duration of one spawn.
struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return raw;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("spawn: empty command line");

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw os_error("pipe");

  SpawnActions spawn_actions;
  auto* actions = &spawn_actions.actions;
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(actions, pipe_fds[1], 2);
  }
  // Nothing of ours (sockets, files) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(actions, options.working_directory->c_str());
  }

  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    for (const auto& [name, value] : *options.environment) env_texts.push_back(name + "=" + value);
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = 0;
  const bool search_path = options.argv[0].find('/') == std::string::npos;
  const int rc = search_path ? posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), env)
                             : posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env);
  if (options.capture_output) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    throw os_error("Unable to start " + options.argv[0], rc);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipe_fds[0]));
}

ChildProcess::~ChildProcess() {
  if (output_fd_ >= 0) ::close(output_fd_);
}

bool ChildProcess::read_chunk() {
  if (output_fd_ < 0) return false;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || errno != EINTR) return false;
  }
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return state_->status;
  int raw = 0;
  const pid_t rc = ::waitpid(pid_, &raw, WNOHANG);
  if (rc == pid_) {
    state_->status = decode_status(raw);
  } else if (rc < 0 && errno == ECHILD) {
    state_->status = -1;  // reaped elsewhere; the status is lost
  }
  return state_->status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  // Polling lets several threads wait on the same child without racing for waitpid.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (auto status = poll()) return status;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int ChildProcess::wait() {
  while (true) {
    if (auto status = wait_for(std::chrono::hours(1))) return *status;
  }
}

void ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return;  // the id may belong to another process by now
  ::kill(pid_, SIGKILL);
}

Environment current_environment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

namespace {

// Parent id and state from /proc/<pid>/stat; the name field may hold blanks and parentheses.
bool read_stat(int pid, int& parent, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return false;
  state = line[close + 2];
  try {
    parent = std::stoi(line.substr(close + 4));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool exists(int pid) {
  int parent = 0;
  char state = 0;
  return pid > 0 && read_stat(pid, parent, state) && state != 'Z' && state != 'X';
}

std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<int> descendants(int pid) {
  std::multimap<int, int> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int id = std::stoi(name);
    int parent = 0;
    char state = 0;
    if (read_stat(id, parent, state)) children.emplace(parent, id);
  }
  std::vector<int> found;
  std::deque<int> pending{pid};
  while (!pending.empty()) {
    const int current = pending.front();
    pending.pop_front();
    const auto [first, last] = children.equal_range(current);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

KillOutcome kill_outright(int pid) {
  if (::kill(pid, SIGKILL) == 0) return KillOutcome::killed;
  if (errno == ESRCH) return KillOutcome::already_gone;
  throw os_error("kill " + std::to_string(pid));
}

}  // namespace qor::process
#endif  // _WIN32
