/*
 * Runs one command against the suites layer. Apart from spaces, each command first loads the list
 * for one space and root folder, then answers from that list and, where the files on disk matter,
 * from a scan of the single suite. Exceptions from loading, scanning and transfers become
 * CommandFailed with the dialog's wording in front, so the caller just prints the text. Results go
 * to output.out, progress and notices to output.err, which keeps JSON and tables fit for a pipe.
 */
#include "cli/suites_commands.hpp"

#include "base/exception_chain.hpp"
#include "base/json_text.hpp"
#include "base/path_utf8.hpp"
#include "cli/aligned_table.hpp"
#include "cli/suites_errors.hpp"
#include "cli/transfer_display.hpp"
#include "suites/suite_messages.hpp"
#include "suites/suite_operations.hpp"
#include "suites/suite_state_view.hpp"
#include "suites/version_name.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qor::cli {
namespace {

namespace fs = std::filesystem;

// The suite list of the space and root folder, as a load of the dialog makes it.
struct Loaded {
  // Its id goes to the suites layer, its name into messages.
  Space space;
  fs::path root;
  // The list command shows its rows; the other commands look suites up by name in its catalog,
  // which they dereference without a check.
  suites::SuiteList list;
};

Loaded load(const SuitesCommandLine& line, const SuitesEnvironment& environment) {
  // The space comes first because the root folder depends on it. Both are resolved outside the
  // try, so an exception from them keeps its type and text, and main can tell SettingsUnusable
  // from a failed load.
  Loaded loaded{environment.space(line.space), {}, {}};
  loaded.root = environment.suite_root_folder(loaded.space);
  try {
    loaded.list = suites::load_suite_list(*environment.asset_manager(), loaded.root, loaded.space.id);
  } catch (const std::exception&) {
    throw CommandFailed(std::string(suites::LOAD_FAILED) + exception_message(std::current_exception()));
  }
  return loaded;
}

// A missing version becomes JSON null and not an empty string, so a script can tell the two apart.
json::Json text_or_null(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json();
}

// The changed files as the dialog's tree lists them: at each level the files, then the folders.
void flatten(const suites::Folder& folder, const std::string& prefix,
             std::vector<std::pair<std::string, std::string>>& files) {
  // The prefix is empty or ends in "/". A file a.txt beside a folder sub holding b.txt gives
  // "a.txt" and then "sub/b.txt"; the separator is "/" on every platform.
  for (const auto& [name, kind] : folder.get_files()) files.emplace_back(prefix + name, kind);
  for (const auto* sub : folder.get_folders()) flatten(*sub, prefix + sub->name + "/", files);
}

// Pairs of path and kind of change. The walk starts with an empty prefix, so the name of the
// topmost folder is not part of the paths. An empty result means that the scan found no changes.
std::vector<std::pair<std::string, std::string>> changed_files(const suites::Folder& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  flatten(folder, {}, files);
  return files;
}

// Compares against the catalog already loaded, so the state it reports and the versions a command
// shows come from the same load.
suites::ScanResult scan(const SuitesEnvironment& environment, const Loaded& loaded, const std::string& name) {
  try {
    return suites::scan_suite_changes(*environment.asset_manager(), loaded.root, *loaded.list.catalog, name);
  } catch (const std::exception&) {
    throw CommandFailed(std::string(suites::SCAN_FAILED) + exception_message(std::current_exception()));
  }
}

// The one command without a load: it needs neither a suite root folder nor a suite list.
void spaces_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output) {
  const auto spaces = environment.spaces();
  if (line.json) {
    json::Json list = json::Json::array();
    for (const auto& [name, id] : spaces) list.push_back({{"name", name}, {"id", id}});
    output.out << json::indented(list) << '\n';
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, id] : spaces) rows.push_back({name, id});
  output.out << aligned_table({"Space", "Id"}, rows);
}

void list_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output) {
  const Loaded loaded = load(line, environment);
  if (line.json) {
    json::Json list = json::Json::array();
    for (const auto& suite : loaded.list.rows) {
      // Empty for a suite that is not on the server; version, creation time and author are then
      // all null in the JSON. The table below takes ready-made texts from the row instead.
      const auto& remote = suite.remote_version;
      list.push_back({{"name", suite.name},
                      {"state", suite.state_text()},
                      {"local_version", text_or_null(suite.local_version)},
                      {"remote_version", remote ? json::Json(remote->name) : json::Json()},
                      {"created", remote ? json::Json(remote->created.iso_format()) : json::Json()},
                      {"author", remote ? json::Json(remote->user) : json::Json()}});
    }
    output.out << json::indented(list) << '\n';
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& suite : loaded.list.rows) {
    rows.push_back({suite.name, suite.state_text(), suite.local_version_name(), suite.remote_version_name(),
                    suite.remote_version_created_at(), suite.remote_version_author()});
  }
  output.out << aligned_table(
      {"Suite", "State", "Local Version", "Remote Version", "Remote Version Created At", "Remote Version Author"},
      rows);
}

// Being known on one side is enough, so a suite that is just local or just remote passes and only
// a name found on neither fails. Upload and download do not use it, as each insists on one
// particular side.
void require_known(const Loaded& loaded, const std::string& name) {
  const auto& catalog = *loaded.list.catalog;
  if (!catalog.is_remote(name) && !catalog.local_version(name)) {
    throw CommandFailed(
        fmt::format("No suite {} in the space {} nor in {}", name, loaded.space.name, path_utf8::to_utf8(loaded.root)));
  }
}

void status_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output) {
  const Loaded loaded = load(line, environment);
  // The command line parser has made sure of the operand for status, upload and download, so the
  // optional holds a value here.
  const std::string& name = *line.suite;
  require_known(loaded, name);
  // One scan supplies both the state and the changed files, so the two agree in the output.
  const auto result = scan(environment, loaded, name);
  const auto view = suites::view_of(result.state);
  const auto files = changed_files(result.changes);
  const auto& catalog = *loaded.list.catalog;
  const auto versions = catalog.remote(name);
  // A suite without remote versions ends up with a null latest. The JSON then has null for
  // remote_version, and the text output leaves the line out.
  const auto* latest = versions ? versions->latest() : nullptr;
  if (line.json) {
    json::Json changes = json::Json::array();
    for (const auto& [path, kind] : files) changes.push_back({{"path", path}, {"change", kind}});
    output.out << json::indented({{"name", name},
                                  {"state", std::string(suites::state_name(result.state))},
                                  {"local_version", text_or_null(catalog.local_version(name))},
                                  {"remote_version", latest ? json::Json(latest->name) : json::Json()},
                                  {"can_upload", view.can_upload},
                                  {"can_download", view.can_download},
                                  {"severity", std::string(suites::value_of(view.severity))},
                                  {"message", std::string(view.message)},
                                  {"changes", changes}})
               << '\n';
    return;
  }
  output.out << fmt::format("Suite:           {}\nState:           {}\n", name, suites::state_name(result.state));
  if (const auto local = catalog.local_version(name)) output.out << fmt::format("Local version:   {}\n", *local);
  if (latest) output.out << fmt::format("Remote version:  {}\n", latest->name);
  output.out << '\n' << view.message << '\n';
  if (!files.empty()) {
    output.out << "\nChanged files:\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& [path, kind] : files) rows.push_back({"  " + kind, path});
    // Both headings are empty, so they add nothing to the widths, and their line is trimmed to a
    // bare line break.
    const std::string table = aligned_table({"", ""}, rows);
    // Drops that heading line: the first line break is at position 0, so the text printed starts
    // at position 1, with the first changed file.
    output.out << table.substr(table.find('\n') + 1);
  }
}

// The checks go from the folder on disk to the state and then to the version name, and all of them
// pass before the display exists, so a refused upload shows no progress.
void upload_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output) {
  const Loaded loaded = load(line, environment);
  const std::string& name = *line.suite;
  const auto& catalog = *loaded.list.catalog;
  // A suite that exists on the server alone stops here, before a scan is made.
  if (!catalog.local_version(name)) {
    throw CommandFailed(fmt::format("No suite {} in the suite root folder {}", name, path_utf8::to_utf8(loaded.root)));
  }
  // The dialog offers Upload only in the states that allow it, and says why not otherwise.
  const auto view = suites::view_of(scan(environment, loaded, name).state);
  if (!view.can_upload) throw CommandFailed(std::string(view.message));
  // The suggestion is worked out even when --version is given, because value_or evaluates its
  // argument first.
  const std::string version = line.version_name.value_or(suites::suggested_version_name(catalog, name));
  // A suggested name goes through the same check as a typed one. The result is empty when the name
  // will do, else the message to show.
  if (const auto problem = suites::version_name_problem(version, suites::existing_version_names(catalog, name)))
    throw CommandFailed(*problem);

  const auto progress = suites::TransferProgress::upload(name, version);
  TransferDisplay display(progress, output.err, output.err_is_terminal, output.err_width);
  try {
    suites::upload_suite_version(*environment.asset_manager(), loaded.root, loaded.space.id, catalog, name, version);
  } catch (const std::exception&) {
    // Ended before the throw, because main writes the error to standard error, where the display
    // has been drawing.
    display.finish();
    throw CommandFailed(std::string(suites::UPLOAD_FAILED) + exception_message(std::current_exception()));
  }
  display.finish();
  output.out << suites::UPLOADED << ": " << name << " " << version << '\n';
}

// Whether the download may replace what is on disk; refuses, listing the changed files, when the
// suite has local changes and the command line did not say what becomes of them.
bool overwrite_for(const SuitesCommandLine& line, const SuitesEnvironment& environment, const Loaded& loaded,
                   const std::string& name, std::ostream& err) {
  // The disk decides, not the list: a suite on disk is never replaced without an answer.
  if (!suites::exists_locally(loaded.root, name)) return true;
  // An answer on the command line makes the scan needless: --overwrite gives true,
  // --keep-local-changes gives false.
  if (line.local_changes != LocalChanges::refuse) return line.local_changes == LocalChanges::overwrite;
  const auto files = changed_files(scan(environment, loaded, name).changes);
  // With no changes there is nothing local to lose, so files may be replaced. This has to precede
  // the all_of below, which also holds for an empty list and would announce 0 missing files.
  if (files.empty()) return true;
  // Only files missing (as an interrupted download leaves the suite): fetching them loses
  // nothing, and nothing else is touched. The tester is told, in case a file was deleted on purpose.
  if (std::all_of(files.begin(), files.end(), [](const auto& file) { return file.second == "deleted"; })) {
    err << fmt::format("{} misses {} file(s) of its version; they are fetched again\n", name, files.size());
    // False keeps the files that are present; the download then just fills the gaps.
    return false;
  }
  std::string listing;
  // The kind is padded to 9 characters to line up the paths: "added" gets 4 blanks, "modified"
  // gets 1. Each entry starts with its line break, so the message ends without one and main adds
  // the last.
  for (const auto& [path, kind] : files) listing += fmt::format("\n  {:<9}{}", kind, path);
  throw CommandFailed(
      fmt::format("The suite {} already exists on your local disk with changes; give --overwrite to replace them or "
                  "--keep-local-changes to keep them. Nothing was downloaded.{}",
                  name, listing));
}

void download_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output,
                      std::stop_token stop) {
  const Loaded loaded = load(line, environment);
  const std::string& name = *line.suite;
  const auto& catalog = *loaded.list.catalog;
  // Presence on the server is what counts here; whether the suite is also on disk is left to
  // overwrite_for.
  if (!catalog.is_remote(name))
    throw CommandFailed(std::string(suites::DOWNLOAD_FAILED) + "Unknown remote suite " + name);
  // Settled before the display starts, so a refusal leaves before any transfer, and the notice
  // about missing files is written ahead of the progress.
  const bool overwrite = overwrite_for(line, environment, loaded, name, output.err);

  // The display and the download share this object: the download reports to it and the display
  // shows what it holds.
  const auto progress = suites::TransferProgress::download(name, loaded.root);
  TransferDisplay display(progress, output.err, output.err_is_terminal, output.err_width);
  // Declared outside the try because the closing message needs it after the display has ended.
  std::pair<std::string, std::string> downloaded;
  try {
    downloaded = suites::download_latest_version(*environment.asset_manager(), loaded.root, catalog, name, overwrite,
                                                 progress, std::move(stop));
  } catch (const std::exception&) {
    display.finish();
    throw CommandFailed(std::string(suites::DOWNLOAD_FAILED) + exception_message(std::current_exception()));
  }
  display.finish();
  // The message takes the pair in reverse, second before first; both are strings, so a swap would
  // compile unnoticed.
  output.out << suites::downloaded_message(downloaded.second, downloaded.first) << '\n';
}

}  // namespace

void run_suites_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output,
                        std::stop_token stop) {
  // Only download receives the stop token; main ends the other commands at once on a signal. There
  // is no default, so a compiler that checks switches over enums can point out a command added
  // without a case.
  switch (line.command) {
    case SuitesCommand::spaces: return spaces_command(line, environment, output);
    case SuitesCommand::list: return list_command(line, environment, output);
    case SuitesCommand::status: return status_command(line, environment, output);
    case SuitesCommand::upload: return upload_command(line, environment, output);
    case SuitesCommand::download: return download_command(line, environment, output, std::move(stop));
  }
}

}  // namespace qor::cli
