/*
 * Derives what the suite dialog shows from plain records. A row's state and texts are worked out
 * from its two optional versions at each call, so they follow a change to either field. Changed
 * files go into a tree of Folder objects through add_path and are read back sorted, without
 * changing the stored order.
 */
#include "suites/suite_records.hpp"

#include "base/path_utf8.hpp"
#include "base/platform.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace qor::suites {

std::string_view value_of(Severity severity) {
  switch (severity) {
    case Severity::ERROR: return "error";
    case Severity::WARN: return "warning";
    case Severity::INFO: return "informational";
  }
  return "";
}

std::string format_created_at(const assets::DateTime& created) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(created.utc());
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  const auto local = platform::local_time(time);
  // A time that cannot be converted gives an empty text.
  if (!local) return {};
  char buffer[128];
  // 14:05 local time ends in "at 02:05" and the PM mark. strftime returns 0 when the text does not
  // fit, which gives an empty string.
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%x at %I:%M %p", &*local);
  return std::string(buffer, length);
}

std::string Suite::remote_version_name() const {
  return remote_version ? remote_version->name : std::string();
}

std::string Suite::remote_version_created_at() const {
  return remote_version ? format_created_at(remote_version->created) : std::string();
}

std::string Suite::remote_version_author() const {
  return remote_version ? remote_version->user : std::string();
}

Suite::State Suite::state() const {
  // Checked first, so a row with neither version is MISSING_FROM_REMOTE. Names are only compared
  // for equality: an empty local version against "1.0" is OUT_OF_DATE.
  if (!remote_version) return MISSING_FROM_REMOTE;
  if (!local_version) return MISSING_FROM_LOCAL;
  if (remote_version->name != *local_version) return OUT_OF_DATE;
  return UP_TO_DATE;
}

std::string Suite::state_text() const {
  switch (state()) {
    case MISSING_FROM_REMOTE: return "No remote version";
    case MISSING_FROM_LOCAL: return "No local version";
    case OUT_OF_DATE: return "Out of date";
    case UP_TO_DATE: return "Up to date";
  }
  return {};
}

Folder& Folder::add_folder(const std::string& folder_name) {
  // Makes a folder only when the key is missing, and names it after its key. Map entries stay in
  // place, so the reference survives later additions.
  return folders_.try_emplace(folder_name, folder_name).first->second;
}

void Folder::add_file(std::string file_name, std::string change_kind) {
  files_.emplace_back(std::move(file_name), std::move(change_kind));
}

void Folder::add_path(std::string_view path, const std::string& change_kind) {
  std::vector<std::string> parts;
  // "a/./b//c.txt" gives a, b and c.txt, so c.txt lands in a/b. The filter drops a leading "/" and
  // the empty part after a trailing one.
  for (const auto& part : path_utf8::from_utf8(path).lexically_normal()) {
    auto text = path_utf8::to_utf8(part);
    if (!text.empty() && text != "." && text != "/") parts.push_back(std::move(text));
  }
  if (parts.empty()) return;
  Folder* folder = this;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder = &folder->add_folder(parts[i]);
  folder->add_file(parts.back(), change_kind);
}

std::vector<const Folder*> Folder::get_folders() const {
  std::vector<const Folder*> sorted;
  // The pointers refer to this folder's own entries and must not outlive it.
  for (const auto& [folder_name, folder] : folders_) sorted.push_back(&folder);
  return sorted;
}

std::vector<Folder::File> Folder::get_files() const {
  std::vector<File> sorted = files_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const File& a, const File& b) { return a.first < b.first; });
  return sorted;
}

bool Folder::is_empty() const {
  if (!files_.empty()) return false;
  // Folders that hold no files at any depth do not count as changes.
  return std::all_of(folders_.begin(), folders_.end(), [](const auto& entry) { return entry.second.is_empty(); });
}

}  // namespace qor::suites
