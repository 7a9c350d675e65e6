/*
 * Carries out the server's file actions: run_file_action picks one by name, and the action takes
 * its parameters from the JSON message, opens the path through FileRoots and then works on the
 * opened handle. Failures go two ways: readFile, saveFile, delFile and listFiles mostly answer
 * ERROR_RESULT, while the other actions throw FileActionError. Walks and listings pass a WalkItem
 * per entry, which knows how to open itself within the roots. Answers that carry file text or
 * listings are charged to an AnswerBudget before they grow, so an oversized one is given up part
 * way.
 */
#include "agent/file_actions.hpp"

#include "agent/answer_budget.hpp"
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

// Returns a reference into object, which must outlive it. The check comes first because the const
// operator[] cannot add a missing member.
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

using beneath::Outcome;
using beneath::Target;

// What path_text names, opened in the roots; nullopt, after the warning naming it, when it leads
// out of them.
std::optional<beneath::Resolution> judged(const FileRoots& roots, std::string_view action, const std::string& path_text,
                                          Target target) {
  // Only leads_out becomes nullopt. A path that is missing or fails to open still comes back as a
  // Resolution, so callers must test opened() before they use the handle.
  auto resolution = roots.open(path_utf8::from_utf8(path_text), target);
  if (resolution.outcome != Outcome::leads_out) return resolution;
  roots.log_refusal(action, path_text);
  return std::nullopt;
}

// A folder for the actions without an error reply: outside the roots throws FileActionError;
// nullopt when it is not there.
std::optional<beneath::Handle> reachable_folder(const FileRoots& roots, std::string_view action,
                                                const std::string& path_text) {
  // Three outcomes are kept apart: outside the roots throws, not opened for another reason gives
  // nullopt, and opened hands over the handle.
  auto resolution = judged(roots, action, path_text, Target::folder);
  if (!resolution) throw FileActionError(std::string(action) + ": " + path_text + " lies outside the allowed folders");
  if (!resolution->opened()) return std::nullopt;
  return std::move(resolution->handle);
}

bool is_hidden_name(std::string_view name) {
  return name.starts_with('.');
}

// Whether name ends with suffix, ignoring ASCII case where the file system does.
bool has_extension(std::string_view name, std::string_view suffix) {
  // Keeps the subtraction below from wrapping: for "a" and ".csv", 1 - 4 would become a huge
  // position and substr would throw.
  if (name.size() < suffix.size()) return false;
  const auto end = name.substr(name.size() - suffix.size());
  if constexpr (assets::FILE_NAMES_CASE_SENSITIVE) return end == suffix;
  return text::to_lower(end) == text::to_lower(suffix);
}

// What the server counts as a file: a regular file, or a link that leads to one in the roots.
bool is_regular_file(const beneath::Resolution& resolution) {
  // The kind is read from the opened handle, not from the folder listing, so a link is judged by
  // what it led to.
  return resolution.opened() && beneath::status(resolution.handle).kind == beneath::Kind::file;
}

// Holds references to the caller's locals, so an item is valid only during the visit it is passed
// to; a visitor must copy what it keeps.
struct WalkItem {
  const beneath::Handle& folder;  // holding the item
  const beneath::Entry& entry;
  const fs::path& path;  // as the server would name it
  std::string relative;  // below the walked folder, with "/"

  // The item opened as target: beneath its folder, or, for a link, wherever it leads in the
  // roots; nullopt after the warning when a link leads out of them.
  std::optional<beneath::Resolution> open(const FileRoots& roots, std::string_view action, Target target) const {
    // A plain entry is opened by name beneath the folder handle. A link may lead elsewhere in the
    // roots, so its full path is resolved through them again.
    if (entry.kind != beneath::Kind::link) return beneath::open(folder, entry.name, target);
    return judged(roots, action, path_utf8::to_utf8(path), target);
  }
};

// Visits every item below folder whose name is not hidden, a folder before what it holds;
// hidden folders and links to folders are not entered. A folder that cannot be listed throws
// std::system_error, or is skipped when tolerant.
void walk_visible(const beneath::Handle& folder, const fs::path& path, const std::string& prefix, bool tolerant,
                  const std::function<void(const WalkItem&)>& visit) {
  std::vector<beneath::Entry> entries;
  // Only the listing sits inside the try, so an exception thrown by visit gets through even in a
  // tolerant walk.
  try {
    entries = beneath::list(folder);
  } catch (const std::system_error&) {
    if (tolerant) return;
    throw;
  }
  for (const auto& entry : entries) {
    const std::string name = path_utf8::to_utf8(entry.name);
    // This skips the whole subtree as well, since the descent happens later in the same iteration.
    if (is_hidden_name(name)) continue;
    // At the top the prefix is empty and "b.script" stays as it is; inside "a" it becomes
    // "a/b.script".
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const fs::path item_path = path / entry.name;
    visit(WalkItem{folder, entry, item_path, relative});
    // A link has its own kind and stops here even when it leads to a folder, so a link back to a
    // parent cannot make the walk endless.
    if (entry.kind != beneath::Kind::folder) continue;
    const auto sub = beneath::open_subfolder(folder, entry.name);
    if (sub) {
      walk_visible(*sub, item_path, relative, tolerant, visit);
    } else if (!tolerant) {
      // Thrown as std::system_error so that callers handle it like a failed listing. The code is
      // fixed, because the cause is not known at this point.
      throw std::system_error(std::make_error_code(std::errc::permission_denied),
                              "Unable to list the folder " + path_utf8::to_utf8(item_path));
    }
  }
}

// The listing's object for a file, or nullopt when it is not a regular file or (after the
// warning) a link that leads outside the roots.
std::optional<json::Json> listed_file(const FileRoots& roots, std::string_view action, const char* name_key,
                                      const WalkItem& item, AnswerBudget& budget) {
  auto opened = item.open(roots, action, Target::file);
  if (!opened || !is_regular_file(*opened)) return std::nullopt;
  const std::string shown = path_utf8::to_utf8(item.path);
  std::string contents;
  try {
    contents = read_text_file(opened->handle, shown);
  } catch (const TextFileError&) {
    // One unreadable file ends the whole listing. Nesting keeps the reading error as the cause.
    std::throw_with_nested(FileActionError("Unable to list " + shown));
  }
  // The budget is shared by the whole listing, so many small files can exhaust it just as one
  // large file can. It is charged before the object is built.
  budget.take_text(name_key, item.relative);
  budget.take_text("contents", contents);
  budget.take(AnswerBudget::ITEM_BYTES);
  if (budget.exceeded()) throw FileActionError(std::string(action) + ": " + budget.refusal());
  // Computed before contents is moved into the object below. It covers the text as decoded,
  // without byte-order mark and with "\n" line ends, so it can differ from a checksum of the bytes
  // on disk.
  const auto hash = Utilities::calculateCRC(contents);
  json::Json file = json::Json::object();
  file[name_key] = item.relative;
  file["contents"] = std::move(contents);
  file["hash"] = hash;
  return file;
}

// Python-like glob of one name: wildcards and sets, a leading "." only matched by one.
class NameMatcher {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {
    // Without a wildcard, as in "report.csv", pattern_ stays empty and the name is compared
    // exactly; "report*.csv" gets a pattern.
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
    // "*.csv" therefore passes over ".old.csv", while ".*" can match it. The test looks at the
    // first character of the pattern text, so "[.]old" does not match ".old" either.
    if (is_hidden_name(candidate) && !is_hidden_name(name_)) return false;
    // The candidate is handed over as a path of a single component.
    return pattern_->matches(std::span<const std::string>(&candidate, 1), false);
  }

 private:
  std::string name_;
  std::optional<assets::GlobPattern> pattern_;
};

// The first regular file in the folder that matches, opened, and the path that names it.
std::optional<std::pair<beneath::Handle, fs::path>> first_match(const FileRoots& roots, const beneath::Handle& folder,
                                                                const fs::path& folder_path,
                                                                const NameMatcher& matcher) {
  std::vector<beneath::Entry> candidates;
  // An exact name is looked up directly, without listing the folder. If it is not there, its kind
  // is missing and the loop below drops it.
  if (!matcher.has_wildcards()) {
    const fs::path name = path_utf8::from_utf8(matcher.name());
    candidates.push_back({name, beneath::status_of(folder, name).kind});
  } else {
    try {
      candidates = beneath::list(folder);
    } catch (const std::system_error&) {
      // A folder that cannot be listed counts as holding no match, so the caller goes on to the
      // next one.
      return std::nullopt;
    }
  }
  for (const auto& entry : candidates) {
    if (entry.kind == beneath::Kind::missing || !matcher.matches(path_utf8::to_utf8(entry.name))) continue;
    const fs::path path = folder_path / entry.name;
    // The relative part is left empty because opening the item does not use it.
    const WalkItem item{folder, entry, path, {}};
    auto opened = item.open(roots, "fetchFile", Target::file);
    // A folder, or a link that leads out of the roots, may match by name; the search then goes on
    // with the next candidate.
    if (opened && is_regular_file(*opened)) return std::pair{std::move(opened->handle), path};
  }
  return std::nullopt;
}

}  // namespace

json::Json listWendprose(const FileRoots& roots, const json::Json& path) {
  const std::string& folder_text = text_value(path, "listWendprose");
  const auto folder = reachable_folder(roots, "listWendprose", folder_text);
  json::Json files = json::Json::array();
  if (!folder) return files;
  AnswerBudget budget;
  walk_visible(*folder, path_utf8::from_utf8(folder_text), "", true, [&](const WalkItem& item) {
    // The name is tested before anything is opened, so other files are not read and their links
    // cause no warnings. A link named "x.script" passes and is judged in listed_file.
    if (item.entry.kind == beneath::Kind::folder || !has_extension(item.relative, ".script")) return;
    if (auto file = listed_file(roots, "listWendprose", "scriptFile", item, budget)) files.push_back(std::move(*file));
  });
  return files;
}

json::Json listCsv(const FileRoots& roots, const json::Json& path) {
  if (!path.is_array()) throw FileActionError("listCsv: the path is not a list of folders");
  std::vector<std::pair<std::optional<beneath::Handle>, fs::path>> folders;
  // The folders are all opened before a file is read, so one outside the roots fails the action at
  // once. Folders that did not open keep an empty handle and are skipped below.
  for (const auto& folder_text : path) {
    const std::string& text = text_value(folder_text, "listCsv");
    folders.emplace_back(reachable_folder(roots, "listCsv", text), path_utf8::from_utf8(text));
  }
  json::Json files = json::Json::array();
  // One budget covers all the folders together.
  AnswerBudget budget;
  for (const auto& [folder, folder_path] : folders) {
    if (!folder) continue;
    std::vector<beneath::Entry> entries;
    try {
      entries = beneath::list(*folder);
    } catch (const std::system_error&) {
      continue;
    }
    for (const auto& entry : entries) {
      const std::string name = path_utf8::to_utf8(entry.name);
      if (is_hidden_name(name) || entry.kind == beneath::Kind::folder || !has_extension(name, ".csv")) continue;
      const fs::path file_path = folder_path / entry.name;
      // The reported name has no folder part, so "a.csv" present in two folders gives two entries
      // with the same "csvFile".
      if (auto file = listed_file(roots, "listCsv", "csvFile", WalkItem{*folder, entry, file_path, name}, budget))
        files.push_back(std::move(*file));
    }
  }
  return files;
}

json::Json fetchFile(const FileRoots& roots, const json::Json& path) {
  const std::string& wanted = text_value(path, "fetchFile");
  // "a|b|c/x*.csv" splits into "a", "b" and "c/x*.csv"; the last piece is then divided into the
  // folder "c" and the name "x*.csv", which is sought in a, b and c in turn.
  std::vector<std::string> folders = text::split(wanted, "|");
  auto [last_folder, name] = Utilities::fileNameFromPath(folders.back());
  folders.back() = std::move(last_folder);
  const NameMatcher matcher(std::move(name));
  std::vector<std::pair<std::optional<beneath::Handle>, fs::path>> reachable_folders;
  for (const auto& folder : folders) {
    // An empty folder part stands for the current directory.
    const std::string text = folder.empty() ? "." : folder;
    // As every folder is opened before the search, one outside the roots throws even when an
    // earlier folder holds a match.
    reachable_folders.emplace_back(reachable_folder(roots, "fetchFile", text), path_utf8::from_utf8(text));
  }
  for (const auto& [folder, folder_path] : reachable_folders) {
    if (!folder) continue;
    const auto found = first_match(roots, *folder, folder_path, matcher);
    if (!found) continue;
    const std::string shown = path_utf8::to_utf8(found->second);
    try {
      std::string contents = read_text_file(found->first, shown);
      AnswerBudget budget;
      budget.take_text({}, contents);
      if (budget.exceeded()) throw FileActionError("fetchFile: " + budget.refusal());
      return contents;
    } catch (const TextFileError&) {
      // The first match is final: if it cannot be read, later folders are not tried. The budget
      // error above is no TextFileError and passes this handler unwrapped.
      std::throw_with_nested(FileActionError("Unable to fetch " + shown));
    }
  }
  throw FileActionError("No file matches " + wanted);
}

json::Json readFile(const FileRoots& roots, const json::Json& arg) {
  // A missing or non-text "path" throws here, outside the try, so it ends without a reply instead
  // of with the error result.
  const std::string& path_text = text_member(arg, "path", "readFile");
  const auto file = judged(roots, "readFile", path_text, Target::file);
  // judged has already logged the warning, so nothing is logged here.
  if (!file) return ERROR_RESULT;
  if (!file->opened()) {
    log::get()->info("readFile: unable to open {}: {}", path_text, file->error.message());
    return ERROR_RESULT;
  }
  try {
    std::string contents = read_text_file(file->handle, path_text);
    AnswerBudget budget;
    budget.take_text("contents", contents);
    if (budget.exceeded()) {
      log::get()->info("readFile: {}: {}", path_text, budget.refusal());
      return ERROR_RESULT;
    }
    json::Json answer = json::Json::object();
    answer["result"] = "success";
    answer["contents"] = std::move(contents);
    return answer;
  } catch (const TextFileError& e) {
    log::get()->info("readFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json saveFile(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "saveFile");
  const std::string& content = text_member(arg, "content", "saveFile");
  const fs::path path = path_utf8::from_utf8(path_text);
  // "notes.txt" is refused here, while "dir/notes.txt" and "/notes.txt" have a parent and pass.
  if (path.parent_path().empty()) throw FileActionError("saveFile: the path " + path_text + " has no folder part");
  // The folders are made on the way, only in the roots; they are not part of the answer: a
  // failure there gets no reply.
  auto parent = roots.open_parent(path, true);
  // Tested before opened(), because the two failures end differently: leading out of the roots
  // gets the error reply, a folder that cannot be made throws.
  if (parent.folder.outcome == Outcome::leads_out) {
    roots.log_refusal("saveFile", path_text);
    return ERROR_RESULT;
  }
  if (!parent.folder.opened()) {
    throw FileActionError("saveFile: unable to make the folder of " + path_text + ": " + parent.folder.error.message());
  }
  // An empty name means that the path leads to a folder itself, which leaves no file to write.
  if (parent.name.empty()) {
    log::get()->info("saveFile: {} is a folder", path_text);
    return ERROR_RESULT;
  }
  try {
    write_text_file_with_bom(parent.folder.handle, parent.name, path_text, content);
    return SUCCESS_RESULT;
  } catch (const TextFileError& e) {
    log::get()->info("saveFile: {}", e.what());
    return ERROR_RESULT;
  }
}

json::Json delFile(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "delFile");
  auto parent = roots.open_parent(path_utf8::from_utf8(path_text));
  if (parent.folder.outcome == Outcome::leads_out) {
    roots.log_refusal("delFile", path_text);
    return ERROR_RESULT;
  }
  try {
    // A parent that did not open counts as missing, and an empty name means the path is a folder
    // itself. Only with both a parent and a name is the entry looked up.
    const auto kind = parent.folder.opened() && !parent.name.empty()
                          ? beneath::status_of(parent.folder.handle, parent.name).kind
                          : (parent.folder.opened() ? beneath::Kind::folder : beneath::Kind::missing);
    // A link has its own kind, so it is refused here even when it leads to a regular file.
    if (kind != beneath::Kind::file) {
      log::get()->info("delFile: {} is {}", path_text,
                       kind == beneath::Kind::missing  ? "not there"
                       : kind == beneath::Kind::folder ? "a folder"
                                                       : "not a regular file");
      return ERROR_RESULT;
    }
    beneath::remove_file(parent.folder.handle, parent.name);
    // Reached only when the removal did not throw; a std::system_error from the lookup or the
    // removal becomes the error reply below.
    return SUCCESS_RESULT;
  } catch (const std::system_error& e) {
    log::get()->info("delFile: unable to delete {}: {}", path_text, e.code().message());
    return ERROR_RESULT;
  }
}

json::Json listFiles(const FileRoots& roots, const json::Json& arg) {
  const std::string& path_text = text_member(arg, "path", "listFiles");
  const auto folder = judged(roots, "listFiles", path_text, Target::folder);
  if (!folder) return ERROR_RESULT;
  if (!folder->opened()) {
    log::get()->info("listFiles: unable to open {}: {}", path_text, folder->error.message());
    return ERROR_RESULT;
  }
  // The folder as the server named it: the entries' paths begin with its text.
  const fs::path folder_path = path_utf8::from_utf8(path_text);
  json::Json entries = json::Json::array();
  AnswerBudget budget;
  try {
    // The walk is not tolerant here: one folder that cannot be listed turns the whole answer into
    // the error reply.
    walk_visible(folder->handle, folder_path, "", false, [&](const WalkItem& item) {
      bool file = item.entry.kind == beneath::Kind::file;
      if (item.entry.kind == beneath::Kind::link) {
        // Listed as what it leads to, when that is in the roots.
        const auto target = item.open(roots, "listFiles", Target::file);
        // Leaves out just this link; the walk goes on.
        if (!target) return;
        // A link within the roots whose target is a folder or cannot be opened gives false and is
        // listed as "dir".
        file = is_regular_file(*target);
      }
      std::string shown = path_utf8::to_utf8(item.path);
      budget.take_text("path", shown);
      std::string relpath = text::replace_all(item.relative, "\\", "/");
      // These two lines trim slashes at both ends: in "a/b/" the last other character is at 2, so
      // erasing from 3 leaves "a/b". For a text of slashes only, npos makes the first erase clear
      // it, and npos + 1 wraps to 0 in the second, which is harmless.
      relpath.erase(0, relpath.find_first_not_of('/'));
      relpath.erase(relpath.find_last_not_of('/') + 1);
      budget.take_text("relpath", relpath);
      budget.take(AnswerBudget::ITEM_BYTES);
      // Unwinds the whole recursive walk to the handler below, which drops the entries gathered so
      // far and gives the error reply.
      if (budget.exceeded()) throw std::length_error(budget.refusal());
      json::Json entry = json::Json::object();
      entry["path"] = std::move(shown);
      entry["relpath"] = std::move(relpath);
      entry["type"] = file ? "file" : "dir";
      entries.push_back(std::move(entry));
    });
  } catch (const std::system_error& e) {
    log::get()->info("listFiles: {}", e.what());
    return ERROR_RESULT;
  } catch (const std::length_error& e) {
    log::get()->info("listFiles: {}: {}", path_text, e.what());
    return ERROR_RESULT;
  }
  return entries;
}

std::optional<json::Json> run_file_action(const FileRoots& roots, std::string_view action, const json::Json& message) {
  // Both lookups are lambdas because member throws when the key is missing. Called only after the
  // name has matched, they let an unknown action return nullopt, and a known one needs just its
  // own parameter.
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
  // The roots are checked on the joined path, not on folder alone: an absolute name replaces the
  // folder in the join, and one with ".." can climb out of it.
  const std::string path_text = path_utf8::to_utf8(path_utf8::from_utf8(folder) / path_utf8::from_utf8(name));
  const auto file = judged(roots, "scriptFile", path_text, Target::file);
  if (!file) throw FileActionError("scriptFile: " + path_text + " lies outside the allowed folders");
  // Unlike a path outside the roots, a file that cannot be opened throws the same type as one that
  // cannot be read, so callers can treat the two alike.
  if (!file->opened()) throw TextFileError("Unable to open " + path_text + ": " + file->error.message());
  return read_text_file(file->handle, path_text);
}

}  // namespace qor::agent
