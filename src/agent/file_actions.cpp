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

json::Json listed_file(const char* name_key, const std::string& name, const fs::path& path) {
  std::string contents;
  try {
    contents = read_text_file(path);
  } catch (const TextFileError&) {
    std::throw_with_nested(FileActionError("Unable to list " + path_utf8::to_utf8(path)));
  }
  const auto hash = Utilities::calculateCRC(contents);
  return {{name_key, name}, {"contents", std::move(contents)}, {"hash", hash}};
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

json::Json listWendprose(const json::Json& path) {
  const fs::path folder = path_utf8::from_utf8(text_value(path, "listWendprose"));
  json::Json files = json::Json::array();
  walk_visible(folder, "", true, [&](const WalkItem& item) {
    if (has_extension(item.relative, ".script") && is_regular_file(item.entry)) {
      files.push_back(listed_file("scriptFile", item.relative, item.entry.path()));
    }
  });
  return files;
}

json::Json listCsv(const json::Json& path) {
  if (!path.is_array()) throw FileActionError("listCsv: the path is not a list of folders");
  json::Json files = json::Json::array();
  for (const auto& folder_text : path) {
    const fs::path folder = path_utf8::from_utf8(text_value(folder_text, "listCsv"));
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = path_utf8::to_utf8(it->path().filename());
      if (!is_hidden_name(name) && has_extension(name, ".csv") && is_regular_file(*it)) {
        files.push_back(listed_file("csvFile", name, it->path()));
      }
    }
  }
  return files;
}

json::Json fetchFile(const json::Json& path) {
  const std::string& wanted = text_value(path, "fetchFile");
  std::vector<std::string> folders = text::split(wanted, "|");
  auto [last_folder, name] = Utilities::fileNameFromPath(folders.back());
  folders.back() = std::move(last_folder);
  const NameMatcher matcher(std::move(name));
  for (const auto& folder : folders) {
    const auto found = first_match(folder.empty() ? fs::path(".") : path_utf8::from_utf8(folder), matcher);
    if (!found) continue;
    try {
      return read_text_file(*found);
    } catch (const TextFileError&) {
      std::throw_with_nested(FileActionError("Unable to fetch " + path_utf8::to_utf8(*found)));
    }
  }
  throw FileActionError("No file matches " + wanted);
}

json::Json readFile(const json::Json& arg) {
  const fs::path path = path_utf8::from_utf8(text_member(arg, "path", "readFile"));
  try {
    return {{"result", "success"}, {"contents", read_text_file(path)}};
  } catch (const TextFileError& e) {
    log::get()->info("readFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json saveFile(const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "saveFile");
  const std::string& content = text_member(arg, "content", "saveFile");
  const fs::path path = path_utf8::from_utf8(path_text);
  // The folders come first and are not part of the answer: a failure there gets no reply.
  const fs::path folder = path.parent_path();
  if (folder.empty()) throw FileActionError("saveFile: the path " + path_text + " has no folder part");
  try {
    fs::create_directories(folder);
  } catch (const fs::filesystem_error&) {
    std::throw_with_nested(FileActionError("saveFile: unable to make the folder of " + path_text));
  }
  try {
    write_text_file_with_bom(path, content);
    return SUCCESS_RESULT;
  } catch (const TextFileError& e) {
    log::get()->info("saveFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json delFile(const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "delFile");
  const fs::path path = path_utf8::from_utf8(path_text);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (!ec && fs::is_directory(status)) {
    log::get()->info("delFile: {} is a folder", path_text);
    return ERROR_RESULT;
  }
  if (!fs::remove(path, ec)) {
    log::get()->info("delFile: unable to delete {}: {}", path_text, ec ? ec.message() : "no such file");
    return ERROR_RESULT;
  }
  return SUCCESS_RESULT;
}

json::Json listFiles(const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "listFiles");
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

std::optional<json::Json> run_file_action(std::string_view action, const json::Json& message) {
  const auto path = [&]() -> const json::Json& { return member(message, "path", action); };
  const auto arg = [&]() -> const json::Json& { return member(message, "arg", action); };
  if (action == "listWendprose") return listWendprose(path());
  if (action == "listCsv") return listCsv(path());
  if (action == "fetchFile") return fetchFile(path());
  if (action == "readFile") return readFile(arg());
  if (action == "saveFile") return saveFile(arg());
  if (action == "delFile") return delFile(arg());
  if (action == "listFiles") return listFiles(arg());
  return std::nullopt;
}

}  // namespace qor::agent
