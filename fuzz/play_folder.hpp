#pragma once
// Keeps a fuzz target's file access inside the folders it is given, for targets whose input names
// paths (the server's file actions): a Landlock rule set on the process, so that no input can read
// or change anything else. Threads started afterwards inherit it.

#include <filesystem>
#include <string_view>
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

// Writes a file of a target's play folder, making its folders.
void write_play_file(const std::filesystem::path& path, std::string_view content);

// Confines the process to access, the play folder (where it may do anything), and what a
// sanitizer report needs: the system's libraries, the program, our own process's files.
void confine_to_play_folder(FileAccess access, const std::filesystem::path& play);

// A target's whole start for a play folder that starts empty: the arguments made absolute, the
// folder `name` (under the working folder) emptied and entered, the process confined to it.
// Returns the folder's absolute path.
std::filesystem::path enter_empty_play_folder(int* argc, char*** argv, std::string_view name);

}  // namespace qor::fuzz
