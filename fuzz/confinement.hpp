#pragma once
// Keeps a fuzz target's file access inside the folders it is given, for targets whose input names
// paths (the server's file actions): a Landlock rule set on the process, so that no input can read
// or change anything else. Threads started afterwards inherit it.

#include <filesystem>
#include <vector>

namespace qor::fuzz {

struct FileAccess {
  std::vector<std::filesystem::path> full;      // read, write, make and remove below them
  std::vector<std::filesystem::path> listable;  // read files and list folders below them
  std::vector<std::filesystem::path> readable;  // read and run files below them, list nothing
};

// Ends the process when the kernel cannot confine it: such a target must not run unconfined.
void confine_file_access(const FileAccess& access);

// Rewrites the fuzzer's (or replayer's) arguments that name paths to absolute ones, so that the
// target may change its working folder, and gives what they need: the first corpus folder and the
// artifact prefix's folder are written to, further corpus folders only read.
FileAccess absolute_arguments(int* argc, char*** argv);

}  // namespace qor::fuzz
