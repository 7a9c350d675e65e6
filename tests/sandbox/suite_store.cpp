/*
 * Sets up the server side and the disk side of a suite test. Seeding writes straight into the
 * sandbox's asset store, while downloads and version listings go through the asset manager, which
 * logs in with client credentials. The two sides meet in the root folder: download fills it from
 * the server, and write_files and read_files work on it directly. FourSuites is built on these
 * calls and seeds before it downloads, because a download needs the asset id that seeding
 * returned.
 */
#include "suite_store.hpp"

#include "asset_manager/client/create_asset_manager.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Moves a date-time by whole hours, computed in UTC: "2026-11-02T09:30:00+00:00" and 1 give 10:30
// UTC of that day. Text that does not parse throws std::invalid_argument.
std::string hours_later(const std::string& first, int hours) {
  const auto start = assets::DateTime::parse(first);
  if (!start) throw std::invalid_argument("bad date-time " + first);
  return assets::DateTime::from_utc(start->utc() + std::chrono::hours(hours)).iso_format();
}

}  // namespace

// The state folder is declared before the sandbox in the class, so it exists when its path is
// passed here and is removed only after the sandbox process has been killed.
SuiteStore::SuiteStore()
    : sandbox({"--state", state.path().string(), "--space", SUITE_SPACE_ID + ":Suites", "--space",
               std::string(GLOBAL_SPACE_ID) + ":" + std::string(GLOBAL_SPACE_NAME)}) {
  auto auth = iam::AuthConfig::from_token_url(sandbox.token_url());
  // Copied out first, because the call below moves auth away.
  auto realm = auth.KEYCLOAK_REALM;
  auto tokens = iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET,
                                                            {.config = std::move(auth), .realm = realm});
  manager = assets::create_asset_manager(sandbox.netloc(), false, true, std::nullopt, std::nullopt, std::move(tokens));
}

std::string SuiteStore::seed_suite(const std::string& name, int versions, const std::string& first_created,
                                   const Files& files) {
  json::Json seeded_versions = json::Json::array();
  for (int i = 1; i <= versions; ++i) {
    json::Json content = json::Json::object();
    for (const auto& [path, bytes] : files) content[path] = bytes;
    // Set after the caller's files, so it replaces a "Scripts/Main.script" among them; this keeps
    // the versions distinguishable by content. SuiteInfo works the other way round: the caller's
    // one wins.
    content["Scripts/Main.script"] = "put \"" + name + " version-" + std::to_string(i) + "\"\n";
    if (!content.contains("SuiteInfo")) content["SuiteInfo"] = EMPTY_SUITE_INFO;
    seeded_versions.push_back({{"name", "version-" + std::to_string(i)},
                               {"user", "alice"},
                               {"created", hours_later(first_created, i - 1)},
                               {"files", content}});
  }
  const auto made = sandbox.seed_assets({{"name", name}, {"space_id", SUITE_SPACE_ID}, {"versions", seeded_versions}});
  // The answer is an array of records even for a single seed, hence at(0).
  return made.at(0).at("id").get<std::string>();
}

std::string SuiteStore::seed_suite_without_versions(const std::string& name) {
  const auto made = sandbox.seed_assets({{"name", name}, {"space_id", SUITE_SPACE_ID}});
  return made.at(0).at("id").get<std::string>();
}

void SuiteStore::download(const std::string& asset_id, const std::optional<std::string>& version_name) {
  manager->download_asset(root.path(), {.asset_id = assets::Uuid(asset_id), .version_name = version_name});
}

void SuiteStore::write_files(const std::string& suite, const Files& files) const {
  for (const auto& [path, bytes] : files) {
    const auto file = suite_dir(suite) / path;
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the next file is begun.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
}

Files SuiteStore::read_files(const std::string& suite) const {
  Files files;
  const auto folder = suite_dir(suite);
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".vam") {
      // Keeps the iterator from entering the folder; continue alone would skip just the folder's
      // own entry and still list the files in it. This applies to a ".vam" folder at any depth.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[assets::get_local_path(it->path(), folder)] = read_file(it->path());
  }
  return files;
}

std::vector<std::string> SuiteStore::remote_version_names(const std::string& asset_id) const {
  std::vector<std::string> names;
  for (const auto& version : manager->list_asset_versions(assets::Uuid(asset_id))) names.push_back(version.name);
  return names;
}

FourSuites::FourSuites(SuiteStore& store) {
  store.write_files("Checkout.suite", {{"SuiteInfo", EMPTY_SUITE_INFO},
                                       {"Scripts/Checkout.script", "Click \"Pay\"\n"},
                                       {"Results/Run 1/log.txt", "results are not uploaded"}});
  login_id = store.seed_suite("Login.suite", 2, "2026-11-02T09:30:00+00:00",
                              {{"Data/users.csv", "name,password\nalice,secret\n"}});
  payments_id = store.seed_suite("payments.suite", 2, "2026-11-03T14:05:00+00:00");
  reports_id = store.seed_suite("Reports.suite", 3, "2026-11-04T08:00:00+00:00");
  store.download(login_id);
  // The server also holds "version-2", which is what makes this local copy out of date.
  store.download(payments_id, "version-1");
  fs::create_directories(store.root / ".run");
  fs::create_directories(store.root / "Drafts");
  store.root.write("Notes.suite", "a file, not a suite");
}

}  // namespace qor::test
