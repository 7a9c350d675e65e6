// The process table on Linux, read from /proc; macOS has process_table_macos.cpp, Windows
// process_win32.cpp.
#include "base/process.hpp"
#if !defined(_WIN32) && !defined(__APPLE__)

#include "base/process_tree.hpp"

#include <filesystem>
#include <fstream>

namespace qor::process {
namespace {

// Parent id and state from /proc/<pid>/stat; the name field may hold blanks and parentheses.
bool read_stat(int pid, int& parent, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The name sits in parentheses and may itself hold ")", so the last one ends it: in "7 (a) b) S
  // 1 7" the state is "S" and the parent 1.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return false;
  state = line[close + 2];
  try {
    // stoi stops at the blank after the number; text that is no number throws, which counts as
    // unreadable.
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
  // Z is a zombie and X a dead process; neither counts as existing.
  return pid > 0 && read_stat(pid, parent, state) && state != 'Z' && state != 'X';
}

std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<int> descendants(int pid) {
  std::vector<ProcessLink> table;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only folders named by digits alone are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int id = std::stoi(name);
    int parent = 0;
    char state = 0;
    // A process that ended since the folder was listed has no readable stat and is left out.
    if (read_stat(id, parent, state)) table.push_back({id, parent});
  }
  return descendants_in(table, pid);
}

}  // namespace qor::process
#endif
