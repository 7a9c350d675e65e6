#pragma once
// A qor-sandbox whose asset store holds the suites of a test, an asset manager logged in to it
// the way the main window makes one, and a suite root folder for the local suites.

#include "asset_manager/client/asset_manager.hpp"
#include "running_sandbox.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qor::test {

// The space the suites of a test belong to (the sandbox also knows the shared space).
inline const std::string SUITE_SPACE_ID = "5a7e0000-0000-4000-a000-000000000001";

using Files = std::map<std::string, std::string>;  // local path -> bytes

// The settings file of a test-tool suite without helper suites.
inline const std::string EMPTY_SUITE_INFO = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";

class SuiteStore {
 public:
  SuiteStore();

  // Seeds a suite of SUITE_SPACE_ID with versions "version-1" ... "version-N" by "alice", one
  // hour apart from `first_created`, each holding `files`, a line naming the version in
  // "Scripts/Main.script" and (unless given) an empty "SuiteInfo". Returns the asset id.
  std::string seed_suite(const std::string& name, int versions,
                         const std::string& first_created = "2026-11-02T09:30:00+00:00", const Files& files = {});
  // A suite asset of the space without any version.
  std::string seed_suite_without_versions(const std::string& name);

  // Downloads a version (the latest when none) of a remote suite into the root folder.
  void download(const std::string& asset_id, const std::optional<std::string>& version_name = std::nullopt);

  std::filesystem::path suite_dir(const std::string& name) const { return root.path() / name; }
  void write_files(const std::string& suite, const Files& files) const;
  // Every file of a suite folder except ".vam/", by local path.
  Files read_files(const std::string& suite) const;
  // The version names the server lists for the asset, in its order.
  std::vector<std::string> remote_version_names(const std::string& asset_id) const;

  TempDir state;
  TempDir root;
  RunningSandbox sandbox;
  std::shared_ptr<assets::AssetManager> manager;
};

// The root folder of the four kinds of suite, listed in this order:
//   "Checkout.suite"  only on disk;
//   "Login.suite"     on the server (2 versions), its latest downloaded: up to date;
//   "payments.suite"  on the server (2 versions), the first downloaded: out of date;
//   "Reports.suite"   only on the server (3 versions).
// Beside them a ".run" folder, a folder not named ".suite" and a file named "Notes.suite".
struct FourSuites {
  explicit FourSuites(SuiteStore& store);
  std::string login_id;
  std::string payments_id;
  std::string reports_id;
};

}  // namespace qor::test
