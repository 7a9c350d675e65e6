#include "agent/file_actions.hpp"

#include "agent/text_file.hpp"
#include "agent/utilities.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/glob_pattern.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <functional>
#include <span>

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

const json::Json ERROR_RESULT = {{"result", "error"}};
const json::Json SUCCESS_RESULT = {{"result", "success"}};

const json::Json& member(const json::Json& object, const char* key, std::string_view what) {
  if (!object.is_object() || !object.contains(key)) {
    throw FileActionError(std::string(what) + " has no \"" + key + "\"");
  }
  return object[key];
}

const std::string& text_member(const json::Json& object, const char* key, std::string_view what) {
  const json::Json& value = member(object, key, what);
  if (!value.is_string()) throw FileActionError(std::string(what) + ": \"" + key + "\" is not a text");
  return value.get_ref<const std::string&>();
}

const std::string& text_value(const json::Json& value, std::string_view what) {
  if (!value.is_string()) throw FileActionError(std::string(what) + ": the path is not a text");
  return value.get_ref<const std::string&>();
}

enum class Use { read, change };

// Where a path really leads (for a change: its folder's real place and its own last name), or
// nullopt after the warning when that is outside the roots.
std::optional<fs::path> judged(const FileRoots& roots, std::string_view action, const std::string& path_text,
                               Use use = Use::read) {
  const fs::path path = path_utf8::from_utf8(path_text);
  auto resolved = use == Use::change ? roots.resolve_for_change(path) : roots.resolve(path);
  if (!resolved) roots.log_refusal(action, path_text);
  return resolved;
}

// The same for the actions without an error reply: outside the roots throws FileActionError.
fs::path reachable(const FileRoots& roots, std::string_view action, const std::string& path_text) {
  auto resolved = judged(roots, action, path_text);
  if (!resolved) throw FileActionError(std::string(action) + ": " + path_text + " lies outside the allowed folders");
  return std::move(*resolved);
}

bool is_hidden_name(std::string_view name) {
  return name.starts_with('.');
}

// Whether name ends with suffix, ignoring ASCII case where the file system does.
bool has_extension(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const auto end = name.substr(name.size() - suffix.size());
  if constexpr (assets::FILE_NAMES_CASE_SENSITIVE) return end == suffix;
  return text::to_lower(end) == text::to_lower(suffix);
}

bool is_regular_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec);  // follows links, as a listing of files does
}

bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

struct WalkItem {
  const fs::directory_entry& entry;
  std::string relative;  // below the walked folder, with "/"
};

// Visits every item below folder whose name is not hidden, a folder before what it holds;
// hidden folders and links to folders are not entered. A folder that cannot be listed throws
// fs::filesystem_error, or is skipped when tolerant.
void walk_visible(const fs::path& folder, const std::string& prefix, bool tolerant,
                  const std::function<void(const WalkItem&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  const auto failed = [&] {
    if (!tolerant) throw fs::filesystem_error("Unable to list the folder", folder, ec);
  };
  if (ec) return failed();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = path_utf8::to_utf8(entry.path().filename());
    if (is_hidden_name(name)) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    visit(WalkItem{entry, relative});
    if (is_real_folder(entry)) walk_visible(entry.path(), relative, tolerant, visit);
  }
  if (ec) failed();
}

// The listing's object for a file, or nullopt (after the warning) when the file is a link that
// leads outside the roots.
std::optional<json::Json> listed_file(const FileRoots& roots, std::string_view action, const char* name_key,
                                      const std::string& name, const fs::path& path) {
  const auto resolved = judged(roots, action, path_utf8::to_utf8(path));
  if (!resolved) return std::nullopt;
  std::string contents;
  try {
    contents = read_text_file(*resolved);
  } catch (const TextFileError&) {
    std::throw_with_nested(FileActionError("Unable to list " + path_utf8::to_utf8(path)));
  }
  const auto hash = Utilities::calculateCRC(contents);
  return json::Json{{name_key, name}, {"contents", std::move(contents)}, {"hash", hash}};
}

// Python-like glob of one name: wildcards and sets, a leading "." only matched by one.
class NameMatcher {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {
    if (name_.find_first_of("*?[") == std::string::npos) return;
    try {
      pattern_.emplace(name_);
    } catch (const assets::AssetManagerException&) {
      // A name the pattern rules refuse (a drive, a leading backslash) can only match itself.
    }
  }

  bool has_wildcards() const { return pattern_.has_value(); }
  const std::string& name() const { return name_; }

  bool matches(const std::string& candidate) const {
    if (!pattern_) return candidate == name_;
    if (is_hidden_name(candidate) && !is_hidden_name(name_)) return false;
    return pattern_->matches(std::span<const std::string>(&candidate, 1), false);
  }

 private:
  std::string name_;
  std::optional<assets::GlobPattern> pattern_;
};

std::optional<fs::path> first_match(const fs::path& folder, const NameMatcher& matcher) {
  std::error_code ec;
  if (!matcher.has_wildcards()) {
    const fs::directory_entry entry(folder / path_utf8::from_utf8(matcher.name()), ec);
    if (!ec && is_regular_file(entry)) return entry.path();
    return std::nullopt;
  }
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (matcher.matches(path_utf8::to_utf8(it->path().filename())) && is_regular_file(*it)) return it->path();
  }
  return std::nullopt;
}

}  // namespace

json::Json listWendprose(const FileRoots& roots, const json::Json& path) {
  const fs::path folder = reachable(roots, "listWendprose", text_value(path, "listWendprose"));
  json::Json files = json::Json::array();
  walk_visible(folder, "", true, [&](const WalkItem& item) {
    if (!has_extension(item.relative, ".script") || !is_regular_file(item.entry)) return;
    if (auto file = listed_file(roots, "listWendprose", "scriptFile", item.relative, item.entry.path()))
      files.push_back(std::move(*file));
  });
  return files;
}

json::Json listCsv(const FileRoots& roots, const json::Json& path) {
  if (!path.is_array()) throw FileActionError("listCsv: the path is not a list of folders");
  std::vector<fs::path> folders;
  for (const auto& folder_text : path)
    folders.push_back(reachable(roots, "listCsv", text_value(folder_text, "listCsv")));
  json::Json files = json::Json::array();
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = path_utf8::to_utf8(it->path().filename());
      if (is_hidden_name(name) || !has_extension(name, ".csv") || !is_regular_file(*it)) continue;
      if (auto file = listed_file(roots, "listCsv", "csvFile", name, it->path())) files.push_back(std::move(*file));
    }
  }
  return files;
}

json::Json fetchFile(const FileRoots& roots, const json::Json& path) {
  const std::string& wanted = text_value(path, "fetchFile");
  std::vector<std::string> folders = text::split(wanted, "|");
  auto [last_folder, name] = Utilities::fileNameFromPath(folders.back());
  folders.back() = std::move(last_folder);
  const NameMatcher matcher(std::move(name));
  std::vector<fs::path> reachable_folders;
  for (const auto& folder : folders)
    reachable_folders.push_back(reachable(roots, "fetchFile", folder.empty() ? "." : folder));
  for (const auto& folder : reachable_folders) {
    const auto found = first_match(folder, matcher);
    if (!found) continue;
    const auto file = judged(roots, "fetchFile", path_utf8::to_utf8(*found));
    if (!file) continue;
    try {
      return read_text_file(*file);
    } catch (const TextFileError&) {
      std::throw_with_nested(FileActionError("Unable to fetch " + path_utf8::to_utf8(*found)));
    }
  }
  throw FileActionError("No file matches " + wanted);
}

json::Json readFile(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "readFile");
  const auto path = judged(roots, "readFile", path_text);
  if (!path) return ERROR_RESULT;
  try {
    return {{"result", "success"}, {"contents", read_text_file(*path)}};
  } catch (const TextFileError& e) {
    log::get()->info("readFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json saveFile(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "saveFile");
  const std::string& content = text_member(arg, "content", "saveFile");
  if (path_utf8::from_utf8(path_text).parent_path().empty())
    throw FileActionError("saveFile: the path " + path_text + " has no folder part");
  const auto path = judged(roots, "saveFile", path_text, Use::change);
  if (!path) return ERROR_RESULT;
  // The folders come first and are not part of the answer: a failure there gets no reply.
  try {
    fs::create_directories(path->parent_path());
  } catch (const fs::filesystem_error&) {
    std::throw_with_nested(FileActionError("saveFile: unable to make the folder of " + path_text));
  }
  try {
    write_text_file_with_bom(*path, content);
    return SUCCESS_RESULT;
  } catch (const TextFileError& e) {
    log::get()->info("saveFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json delFile(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "delFile");
  const auto path = judged(roots, "delFile", path_text, Use::change);
  if (!path) return ERROR_RESULT;
  std::error_code ec;
  const auto status = fs::symlink_status(*path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    log::get()->info("delFile: {} is {}", path_text, fs::is_directory(status) ? "a folder" : "not a regular file");
    return ERROR_RESULT;
  }
  if (!fs::remove(*path, ec)) {
    log::get()->info("delFile: unable to delete {}: {}", path_text, ec ? ec.message() : "no such file");
    return ERROR_RESULT;
  }
  return SUCCESS_RESULT;
}

json::Json listFiles(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "listFiles");
  if (!judged(roots, "listFiles", path_text)) return ERROR_RESULT;
  // The folder as the server named it: the entries' paths begin with its text.
  const fs::path folder = path_utf8::from_utf8(path_text);
  json::Json entries = json::Json::array();
  try {
    walk_visible(folder, "", false, [&](const WalkItem& item) {
      std::string relpath = text::replace_all(item.relative, "\\", "/");
      relpath.erase(0, relpath.find_first_not_of('/'));
      relpath.erase(relpath.find_last_not_of('/') + 1);
      entries.push_back({{"path", path_utf8::to_utf8(item.entry.path())},
                         {"relpath", relpath},
                         {"type", is_regular_file(item.entry) ? "file" : "dir"}});
    });
  } catch (const fs::filesystem_error& e) {
    log::get()->info("listFiles: {}", e.what());
    return ERROR_RESULT;
  }
  return entries;
}

std::optional<json::Json> run_file_action(const FileRoots& roots, std::string_view action, const json::Json& message) {
  const auto path = [&]() -> const json::Json& { return member(message, "path", action); };
  const auto arg = [&]() -> const json::Json& { return member(message, "arg", action); };
  if (action == "listWendprose") return listWendprose(roots, path());
  if (action == "listCsv") return listCsv(roots, path());
  if (action == "fetchFile") return fetchFile(roots, path());
  if (action == "readFile") return readFile(roots, arg());
  if (action == "saveFile") return saveFile(roots, arg());
  if (action == "delFile") return delFile(roots, arg());
  if (action == "listFiles") return listFiles(roots, arg());
  return std::nullopt;
}

std::string read_script_file(const FileRoots& roots, const std::string& folder, const std::string& name) {
  const std::string path_text = path_utf8::to_utf8(path_utf8::from_utf8(folder) / path_utf8::from_utf8(name));
  return read_text_file(reachable(roots, "scriptFile", path_text));
}

}  // namespace qor::agent
