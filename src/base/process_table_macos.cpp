// The process table on macOS, from the kernel's process list (sysctl); Linux reads /proc
// (process_table_procfs.cpp).
#include "base/process.hpp"
#if defined(__APPLE__)

#include "base/process_tree.hpp"

#include <sys/types.h>

#include <sys/proc.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qor::process {
namespace {

// The kernel's record of one process, or none when there is no such process.
std::optional<kinfo_proc> process_record(int pid) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  kinfo_proc record{};
  std::size_t size = sizeof record;
  if (pid <= 0 || ::sysctl(query, 4, &record, &size, nullptr, 0) != 0 || size < sizeof record) return std::nullopt;
  return record;
}

// Every process as it is now.
std::vector<kinfo_proc> all_processes() {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::size_t size = 0;
    if (::sysctl(query, 3, nullptr, &size, nullptr, 0) != 0) break;
    // Room for processes started between the two calls.
    std::vector<kinfo_proc> records(size / sizeof(kinfo_proc) + 64);
    size = records.size() * sizeof(kinfo_proc);
    if (::sysctl(query, 3, records.data(), &size, nullptr, 0) == 0) {
      records.resize(size / sizeof(kinfo_proc));
      return records;
    }
    if (errno != ENOMEM) break;
  }
  throw std::system_error(errno, std::generic_category(), "listing the processes");
}

}  // namespace

bool exists(int pid) {
  const auto record = process_record(pid);
  return record && record->kp_proc.p_stat != SZOMB;
}

std::string name_of(int pid) {
  const auto record = process_record(pid);
  if (!record) return {};
  const char* name = record->kp_proc.p_comm;
  return std::string(name, ::strnlen(name, sizeof record->kp_proc.p_comm));
}

std::vector<int> descendants(int pid) {
  std::vector<ProcessLink> table;
  for (const auto& record : all_processes()) table.push_back({record.kp_proc.p_pid, record.kp_eproc.e_ppid});
  return descendants_in(table, pid);
}

}  // namespace qor::process
#endif
