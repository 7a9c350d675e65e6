// Process control on Windows: the same interface as process_posix.cpp. Children start with a
// hidden window, inherit only the three standard handles, and write their standard output and
// error into one pipe.
#include "base/process.hpp"
#ifdef _WIN32

#include "base/process_tree.hpp"
#include "base/windows_command_line.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace qor::process {

// Holds the handles of one child. The mutex guards status and the closing of output; the
// destructor closes whatever is still open, so code that closes a handle earlier must set it to
// null.
struct ChildProcess::State {
  std::mutex mutex;
  std::optional<int> status;  // set once the process has ended
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // read end of the output pipe
  ~State() {
    if (output) CloseHandle(output);
    if (process) CloseHandle(process);
  }
};

std::shared_ptr<ChildProcess::State> ChildProcess::make_state() {
  return std::make_shared<State>();
}

namespace {

// The default argument is evaluated at each call, so it takes the error of the API call that has
// just failed. Make no other API call in between.
std::system_error os_error(const std::string& what, DWORD code = GetLastError()) {
  return std::system_error(static_cast<int>(code), std::system_category(), what);
}

// UTF-8 to UTF-16 in two calls: the first only measures, the second fills. The length is passed
// explicitly, so no terminator is counted. Empty text returns early because the API rejects a
// length of zero.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The way back, UTF-16 to UTF-8, with the same measuring call first; length counts wchar_t units,
// not characters.
std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

// "NAME=value\0...\0\0", as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += widen(name) + L"=" + widen(value);
    // Added as a character: the string literal L"\0" would count as empty and add nothing.
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Closes its handle at the end of the scope. Both null and INVALID_HANDLE_VALUE mean "none", as
// the API functions used here differ in which one reports failure. Do not copy it, or the handle
// is closed twice.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Meaningful only once the process has ended. Codes above the int range turn negative: 0xC0000005
// becomes -1073741819.
int decode_status(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

// Every process as (id, parent id, executable name) at this moment.
struct ProcessEntry {
  DWORD pid;
  DWORD parent;
  std::string name;
};

std::vector<ProcessEntry> snapshot() {
  Handle snap{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snap.h == INVALID_HANDLE_VALUE) throw os_error("CreateToolhelp32Snapshot");
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap.h, &entry); more; more = Process32NextW(snap.h, &entry)) {
    entries.push_back(
        {entry.th32ProcessID, entry.th32ParentProcessID, narrow(entry.szExeFile, wcslen(entry.szExeFile))});
  }
  return entries;
}

// cmd.exe of the system folder, which runs batch files: never one that the search path offers.
std::wstring system_command_interpreter() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A buffer that is too small yields the size needed, which is at least MAX_PATH; on success the
  // length excludes the terminator.
  if (length == 0 || length >= MAX_PATH) throw os_error("GetSystemDirectoryW");
  return std::wstring(folder, length) + L"\\cmd.exe";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("spawn: empty command line");
  // First, so that an argument a batch file cannot be given safely starts nothing.
  std::wstring command_line = widen(windows_command_line(options.argv));
  // Left empty for an ordinary program; CreateProcessW then gets a null application name and finds
  // the program from the command line.
  const std::wstring application = is_batch_file(options.argv.front()) ? system_command_interpreter() : std::wstring();

  // Handles made with this can be inherited, which the handle list below requires of its members.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (null_input.h == INVALID_HANDLE_VALUE) throw os_error("open NUL");

  Handle read_end;
  // Our copy of the write end closes when spawn() returns. If it stayed open, read_chunk() would
  // never see the end of the output.
  Handle write_end;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (options.capture_output) {
    if (!CreatePipe(&read_end.h, &write_end.h, &inheritable, 0)) throw os_error("CreatePipe");
    // CreatePipe made both ends inheritable, but the read end is ours alone.
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    output = error = write_end.h;
  }

  // Only these handles reach the child, so a pipe of a concurrent spawn never leaks into it
  // (which would keep that pipe open after its own child ended).
  std::vector<HANDLE> inherited{null_input.h};
  // Each handle is listed once. With captured output both are the same write end, so the list
  // holds two handles: the null device and the pipe.
  for (HANDLE h : {output, error}) {
    if (h && h != INVALID_HANDLE_VALUE && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  SIZE_T attribute_size = 0;
  // This call is expected to fail; it only reports how much memory the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_memory(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) throw os_error("attribute list");
  // Declared after the memory and the handles that the list refers to, so it is destroyed before
  // them, also when a later step throws.
  struct AttributesCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributesCleanup() { DeleteProcThreadAttributeList(list); }
  } attributes_cleanup{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    throw os_error("handle list");
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; only then is
  // the attribute list read.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (options.hide_window) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }
  startup.StartupInfo.hStdInput = null_input.h;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  // Kept in a variable of its own because CreateProcessW receives a pointer into it.
  std::wstring env_block;
  if (options.environment) env_block = environment_block(*options.environment);
  const std::wstring directory = options.working_directory ? options.working_directory->wstring() : std::wstring();

  PROCESS_INFORMATION info{};
  // The command line goes in as a writable buffer, since CreateProcessW may modify it. Inheritance
  // must be switched on (TRUE) for the handle list to have effect.
  const BOOL started = CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                                      nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                      options.environment ? env_block.data() : nullptr,
                                      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
  if (!started) throw os_error("Unable to start " + options.argv[0]);
  // Only the process handle is kept. While it is open, Windows does not give the process id to
  // another process.
  CloseHandle(info.hThread);

  // No file descriptor here (-1): on Windows the output is read through the handle in the state.
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess(static_cast<int>(info.dwProcessId), -1));
  child->state_->process = info.hProcess;
  child->state_->output = read_end.h;
  read_end.h = nullptr;  // owned by the state now
  return child;
}

// Closes the output and sets it to null so that the state's destructor does not close it again.
// The process handle is left to that destructor.
ChildProcess::~ChildProcess() {
  std::lock_guard lock(state_->mutex);
  if (state_->output) {
    CloseHandle(state_->output);
    state_->output = nullptr;
  }
}

// Blocks until some bytes arrive and may return fewer than the chunk holds, so a piece can end in
// the middle of a line.
bool ChildProcess::read_chunk() {
  if (!state_->output) return false;
  char chunk[4096];
  DWORD n = 0;
  // Fails with ERROR_BROKEN_PIPE once every writer has closed its end.
  if (!ReadFile(state_->output, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
  buffer_.append(chunk, n);
  return true;
}

std::optional<int> ChildProcess::poll() {
  return wait_for(std::chrono::milliseconds(0));
}

// Returns a known status at once, otherwise waits on the handle without holding the mutex, so that
// kill() and poll() in other threads are not held up. The time-out is capped just below INFINITE,
// at 4294967294 ms (about 49 days), as INFINITE itself would mean no limit.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->status) return state_->status;
  }
  // Waiting on a process handle from several threads at once is allowed.
  const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
  if (WaitForSingleObject(state_->process, ms) != WAIT_OBJECT_0) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  // Another thread may have stored the status while this one waited for the lock; the first one
  // stands.
  if (!state_->status) state_->status = decode_status(state_->process);
  return state_->status;
}

// Waits in rounds of one hour until a status is there.
int ChildProcess::wait() {
  while (true) {
    if (auto status = wait_for(std::chrono::hours(1))) return *status;
  }
}

void ChildProcess::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return;
  // The 1 becomes the exit code that poll() and wait() report. The call does not wait for the
  // process to end.
  TerminateProcess(state_->process, 1);
}

// Goes from the ANSI code page through UTF-16 to UTF-8: under code page 1252 the single byte E9
// becomes the two bytes C3 A9.
std::string output_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Bytes the code page cannot map become its default character.
  const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return narrow(wide.data(), wide.size());
}

Environment current_environment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  // The block is a run of null-terminated entries closed by an empty one, so each step skips the
  // entry and its terminator.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::string text = narrow(entry, wcslen(entry));
    const auto eq = text.find('=', 1);  // entries such as "=C:=C:\dir" are the shell's, not variables
    if (text.front() != '=' && eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  return env;
}

// An ended process can still be opened while someone holds a handle to it, so opening it is not
// enough and the exit code is checked too.
bool exists(int pid) {
  Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))};
  if (!process.h) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's process, but it exists
  DWORD code = 0;
  return GetExitCodeProcess(process.h, &code) && code == STILL_ACTIVE;
}

// Gives the executable's file name from a fresh snapshot, including the extension, as in
// "cmd.exe".
std::string name_of(int pid) {
  for (const auto& entry : snapshot()) {
    if (entry.pid == static_cast<DWORD>(pid)) return entry.name;
  }
  return {};
}

std::vector<int> descendants(int pid) {
  std::vector<ProcessLink> table;
  for (const auto& entry : snapshot()) table.push_back({static_cast<int>(entry.pid), static_cast<int>(entry.parent)});
  return descendants_in(table, pid);
}

// Looks at the exit code before terminating, so that a process which has ended but can still be
// opened is reported as already gone and not as killed.
KillOutcome kill_outright(int pid) {
  Handle process{OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))};
  if (!process.h) {
    if (GetLastError() == ERROR_INVALID_PARAMETER) return KillOutcome::already_gone;  // no such process
    throw os_error("kill " + std::to_string(pid));
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.h, &code) && code != STILL_ACTIVE) return KillOutcome::already_gone;
  if (!TerminateProcess(process.h, 1)) {
    // It may have ended between the check above and the call, in which case the failure is no
    // error.
    if (GetExitCodeProcess(process.h, &code) && code != STILL_ACTIVE) return KillOutcome::already_gone;
    throw os_error("kill " + std::to_string(pid));
  }
  return KillOutcome::killed;
}

}  // namespace qor::process
#endif  // _WIN32
