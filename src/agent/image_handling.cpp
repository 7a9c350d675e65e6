/*
 * Finds picture names in tool output, reads the files and gives each a numbered name under the
 * session's unique name, then rewrites texts to use those names. sessionLocationSetup() has to see
 * the start message first, since the search for bare names and the unique names both rest on the
 * folder it stores. imageFileProcess() builds the map of pictures, and the replace methods take
 * that map to rename paths in two passes. Failures on single pictures are logged there and don't
 * stop the rest.
 */
#include "agent/image_handling.hpp"

#include "agent/utilities.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/platform.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace qor::agent {
namespace fs = std::filesystem;
namespace {

// The group may hold blanks and runs greedily to the last ".png", so "Log C:\my pics\a.png" yields
// "C:\my pics\a.png" whole.
const Regex& image_pattern() {
  static const Regex pattern(R"((?:Log|FAILURE|capturescreen|moveto|tracescreen)\s+(\w.*\.png))");
  return pattern;
}

// Unlike image_pattern(), this one stops at blanks and needs white space on both sides of the
// name.
const Regex& name_pattern() {
  static const Regex pattern(R"(\s(\S*\.png)\s)");
  return pattern;
}

const Regex& white_space() {
  static const Regex pattern(R"(\s)");
  return pattern;
}

// Everything before the final ".png" of a picture's name, where the counter goes. The names come
// from patterns that end in ".png", so the unescaped "." only ever meets a dot there.
const Regex& png_suffix() {
  static const Regex pattern("(.*).png");
  return pattern;
}

// Gives 20 digits: 14:07:09.000042 on 5 March 2024 becomes "20240305140709000042". Rounding down
// with floor keeps the microseconds between 0 and 999999. A time without a local form falls back
// to a zeroed tm and starts with "19000100".
std::string local_stamp(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  const std::tm local = platform::local_time(t).value_or(std::tm{});
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:06}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, micros);
}

// The absolute form with links resolved as far as the path exists.
fs::path resolved(const std::string& path) {
  // Each step has a fallback instead of an exception: the path as given if it can't be made
  // absolute, and a purely textual tidying if its links can't be resolved.
  std::error_code ec;
  fs::path absolute = fs::absolute(path_utf8::from_utf8(path), ec);
  if (ec) absolute = path_utf8::from_utf8(path);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path_utf8::from_utf8(path), std::ios::binary);
  std::error_code ec;
  // On some systems a directory opens as a stream without an error, so it is ruled out separately.
  if (!in || fs::is_directory(path_utf8::from_utf8(path), ec)) {
    throw std::runtime_error("Unable to read " + path);
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("Unable to read " + path);
  return bytes;
}

std::string blanks_as_percent_20(std::string_view text) {
  return white_space().substitute(text, "%20");
}

// The two renaming tables of one struct (or one text): picture paths to their file names, and
// file names to their unique names. Dictionary-like: a name keeps its first place.
struct RenameTables {
  // Kept as lists, not maps, because apply() works through them in order and each replacement sees
  // the result of the one before.
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<std::pair<std::string, std::string>> uniques;

  static void put(std::vector<std::pair<std::string, std::string>>& table, std::string key, std::string value) {
    for (auto& [k, v] : table) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    table.emplace_back(std::move(key), std::move(value));
  }

  // From " /out/a.png " this notes "/out/a.png" to "a.png" and, if images has an entry "a.png",
  // that name to its unique one. Entries add up over several calls.
  void collect(const json::Json& images, const std::string& text) {
    for (const auto& match : name_pattern().find_all(text)) {
      std::string name(match.group(1));
      auto [head, tail] = split_path(name);
      if (!head.empty()) put(folders, name, tail);
      if (images.is_object() && images.contains(tail)) {
        put(uniques, tail, images[tail].at("uniquePath").get<std::string>());
      }
    }
  }

  std::string apply(std::string text) const {
    // Full paths must go first: "/out/a.png" becomes "a.png", then "s_1/a_0.png". The other way
    // round, the file name inside the path would change and the full path would no longer be
    // found.
    for (const auto& [full, file] : folders) text = text::replace_all(text, full, blanks_as_percent_20(file));
    for (const auto& [file, unique] : uniques) text = text::replace_all(text, file, blanks_as_percent_20(unique));
    return text;
  }
};

}  // namespace

ImageHandling::ImageHandling(Clock clock) : clock_(std::move(clock)) {
  // Calling an empty std::function throws, so clock_ is filled here once and can be called without
  // a test.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void ImageHandling::sessionLocationSetup(const json::Json& message) {
  if (!message.is_object()) return;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || *cmd != "StartSession" || !message.contains("arg")) return;
  // get() throws before the assignment, so an "arg" that is not a text leaves the earlier
  // session's folder and name in place.
  sessionDirectory = message["arg"].get<std::string>();
  // The last element of the folder, a trailing separator notwithstanding.
  const std::string folder_name = Utilities::fileNameFromPath(sessionDirectory).second;
  uniqueSessionName = folder_name + "_" + local_stamp(clock_());
  log::get()->debug("sessionLocationSetup(data={0}):sessionDirectory={1}, uniqueSessionname={2}",
                    json::compact(message), sessionDirectory, uniqueSessionName);
}

// First looks for the log folder in Result.LogFile, then goes through the picture names in Output.
// Without a text under Output the result is an empty object, not null.
json::Json ImageHandling::imageFileProcess(const xmlrpc::Struct& resultDict) {
  const auto logger = log::get();
  json::Json images = json::Json::object();
  std::string logDirectory;
  const xmlrpc::Value* result = resultDict.find("Result");
  const xmlrpc::Value* logFile = result && result->is_struct() ? result->as_struct().find("LogFile") : nullptr;
  if (logFile) {
    logger->debug("imageFileProcess(resultDict[\"Result\"][\"LogFile\"]={0})", xmlrpc::to_text(*logFile));
    try {
      // as_string() failing here leaves logDirectory empty, and bare names are then searched for
      // in the session folder.
      auto [folder, file] = split_path(logFile->as_string());
      logDirectory = std::move(folder);
      logger->info("Using log directory {0}, {1}", logDirectory, file);
    } catch (const std::exception& e) {
      logger->info("Error updating log path {0}", e.what());
    }
  } else {
    logger->info("Using existing log path \"{0}\"", logDirectory);
    if (logger->should_log(log::Level::debug)) {
      logger->debug("imageFileProcess(resultDict={0})", xmlrpc::to_text(xmlrpc::Value(resultDict)));
    }
  }

  const xmlrpc::Value* output = resultDict.find("Output");
  if (!output) return images;
  if (!output->is_string()) {
    logger->info("returned value of {0} is not iterable", xmlrpc::to_text(*output));
    return images;
  }
  try {
    for (const auto& match : image_pattern().find_all(output->as_string())) {
      std::string fullPath(match.group(1));
      const auto [head, tail] = split_path(fullPath);
      logger->debug("processing image original=\"{0}\" head=\"{1}\" tail=\"{2}\" logDirectory=\"{3}\"", fullPath, head,
                    tail, logDirectory);
      // Only a bare name needs a folder: the log file's if known, otherwise that of the newest
      // match below "Results". If nothing is found, fullPath is empty, and reading it fails below,
      // which leaves the picture out.
      if (head.empty()) {
        try {
          if (logDirectory.empty()) {
            fullPath = findLatestInSessionDirectory(tail);
            logger->debug("using latest file in suite {0}", fullPath);
          } else {
            fullPath = path_utf8::to_utf8(path_utf8::from_utf8(logDirectory) / path_utf8::from_utf8(tail));
            logger->debug("Using discovered log directory \"{0}\" on image file \"{1}\"", logDirectory, tail);
          }
        } catch (const std::exception& e) {
          logger->info("Error constructing full path {0}", e.what());
        }
      }
      try {
        logger->info("Encoding image {0}", tail);
        // Reading comes before naming, so a picture that can't be read uses up no number.
        std::string contents = base64::encode(read_bytes(fullPath));
        std::string uniquePath = constructUniquePathName(fullPath);
        logger->debug("image info to server: name={0}, fullpath={1}, uniquePath={2}", tail, fullPath, uniquePath);
        // The key is the file name alone: a name that comes up again replaces the earlier entry,
        // with a new number.
        images[tail] = {
            {"fullpath", fullPath}, {"uniquePath", std::move(uniquePath)}, {"contents", std::move(contents)}};
      } catch (const std::exception& e) {
        logger->info("Error encoding images {0}", e.what());
      }
    }
  } catch (const std::exception& e) {
    logger->info("imageFileProcess() exception {0}", e.what());
  }
  return images;
}

std::string ImageHandling::findLatestInSessionDirectory(const std::string& fileName) const {
  // Without a session there is no results folder to look in (not the working folder's).
  if (sessionDirectory.empty()) return {};
  const fs::path results = path_utf8::from_utf8(sessionDirectory) / "Results";
  const fs::path wanted = path_utf8::from_utf8(fileName);
  std::optional<fs::path> latest;
  fs::file_time_type latest_time{};
  std::error_code ec;
  fs::recursive_directory_iterator it(results, fs::directory_options::skip_permission_denied, ec);
  // A missing "Results" folder sets ec at once and the loop never runs; an error on the way ends
  // the search with the newest file found so far.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->path().filename() != wanted || it->is_directory(entry_ec)) continue;
    const auto time = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    // Strictly newer, so of two files with equal times the first one met stays.
    if (!latest || time > latest_time) {
      latest = it->path();
      latest_time = time;
    }
  }
  return latest ? path_utf8::to_utf8(*latest) : std::string();
}

bool ImageHandling::is_subdir(const std::string& path, const std::string& directory) {
  if (directory.empty()) return false;
  const fs::path inner = resolved(path);
  const fs::path outer = resolved(directory);
  const fs::path relative = inner.lexically_relative(outer);
  // Paths on different drives have no relative form, and lexically_relative() then returns an
  // empty path.
  if (inner.root_name() != outer.root_name() || relative.empty()) {
    log::get()->info("Can't determine a relative path due to ({0})",
                     fmt::format("path is on mount {}, start on mount {}", path_utf8::to_utf8(inner.root_name()),
                                 path_utf8::to_utf8(outer.root_name())));
    return false;
  }
  // Compares a whole path element, not text. Against "/s", "/s/Results/a.png" gives
  // "Results/a.png" and is inside, "/s2/a.png" gives "../s2/a.png" and is not, and "/s" itself
  // gives ".".
  return *relative.begin() != "..";
}

// With uniqId 7 and the session name "s_1", "/s/Results/a.png" in session folder "/s" becomes
// "s_1/Results/a_7.png", and a picture elsewhere "s_1/a_7.png". Before any session the prefix is
// missing.
std::string ImageHandling::constructUniquePathName(const std::string& fullPathAndName) {
  std::string relPath;
  if (is_subdir(fullPathAndName, sessionDirectory)) {
    relPath = path_utf8::to_utf8(resolved(fullPathAndName).lexically_relative(resolved(sessionDirectory)));
  } else {
    relPath = split_path(fullPathAndName).second;
  }
  std::string name = uniqueSessionName.empty()
                         ? relPath
                         : path_utf8::to_utf8(path_utf8::from_utf8(uniqueSessionName) / path_utf8::from_utf8(relPath));
  // The names use "/" whatever separator this machine's paths have.
  name = text::replace_all(name, "\\", "/");
  log::get()->debug("constructUniquePathName({0}):{1} uniqueSessionName={2}, relPath={3}", fullPathAndName, name,
                    uniqueSessionName, relPath);
  name = png_suffix().substitute(name, "\\g<1>_" + std::to_string(uniqId) + ".png");
  ++uniqId;
  return name;
}

std::string ImageHandling::replaceImageFileNames(const json::Json& images, const std::string& text) {
  RenameTables tables;
  tables.collect(images, text);
  return tables.apply(text);
}

// Each nested struct starts with empty tables of its own, so names found outside it don't carry
// in, nor its own out. Values that are neither struct nor text stay as they are.
void ImageHandling::replaceImageFileNamesDict(const json::Json& images, xmlrpc::Struct& resDict) {
  RenameTables tables;
  for (auto& member : resDict) {
    if (member.value.is_struct()) {
      replaceImageFileNamesDict(images, member.value.as_struct());
    } else if (member.value.is_string()) {
      // Collecting first lets a text's own names be replaced in it; texts earlier in the struct
      // are not visited again.
      tables.collect(images, member.value.as_string());
      member.value = tables.apply(member.value.as_string());
    }
  }
}

}  // namespace qor::agent
