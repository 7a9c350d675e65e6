#pragma once
// The walk from a process to its descendants over a snapshot of the process table, shared by the
// platforms' listings (process_table_procfs.cpp, process_table_macos.cpp, process_win32.cpp).

#include <vector>

namespace qor::process {

struct ProcessLink {
  int pid;
  int parent;
};

// Children of pid, their children and so on, breadth first, each once, not pid itself. A process
// named as its own parent is nobody's child; ids may be reused, so none is visited twice.
std::vector<int> descendants_in(const std::vector<ProcessLink>& table, int pid);

}  // namespace qor::process
