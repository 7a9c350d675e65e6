// Process control on Linux and macOS: spawning, output, waiting and killing. Their process
// tables are read in process_table_procfs.cpp and process_table_macos.cpp.
#include "base/process.hpp"
#ifndef _WIN32

#include "base/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Owns posix_spawn's records for the duration of one spawn.
struct SpawnRecords {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnRecords() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnRecords() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Nothing of ours (sockets, files) leaks into the child beyond the descriptors set up so far.
  void close_other_descriptors() {
#if defined(__APPLE__)
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  }
};

// A pipe whose ends no child inherits unless a spawn passes one on.
bool open_pipe(int fds[2]) {
#if defined(__APPLE__)
  // No pipe2 there: the flag follows at once, and our own spawns pass on named descriptors only.
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return raw;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("spawn: empty command line");

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output && !open_pipe(pipe_fds)) throw os_error("pipe");

  SpawnRecords records;
  auto* actions = &records.actions;
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(actions, pipe_fds[1], 2);
  }
  records.close_other_descriptors();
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
  const int rc = search_path ? posix_spawnp(&pid, argv[0], actions, &records.attributes, argv.data(), env)
                             : posix_spawn(&pid, argv[0], actions, &records.attributes, argv.data(), env);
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

std::string output_text(std::string_view bytes) {
  return text::utf8_sanitize(bytes);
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

KillOutcome kill_outright(int pid) {
  if (::kill(pid, SIGKILL) == 0) return KillOutcome::killed;
  if (errno == ESRCH) return KillOutcome::already_gone;
  throw os_error("kill " + std::to_string(pid));
}

}  // namespace qor::process
#endif  // _WIN32
