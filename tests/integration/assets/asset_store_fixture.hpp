#pragma once
// A qor-sandbox with its asset store kept in a temporary state folder, asset managers that log in
// to it, and suite folders to upload.

#include "asset_manager/client/asset_manager.hpp"
#include "iam/auth/token_manager.hpp"
#include "running_sandbox.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

inline const std::string OTHER_CLIENT_ID = "tvf-agent:env-8";
inline const std::string OTHER_CLIENT_SECRET = "other-secret";

// The waits an asset manager's session asked for, instead of sleeping through them.
class SleepRecorder {
 public:
  utils::SleepFunction function() {
    return [this](utils::Seconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait.count());
    };
  }
  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> waits_;
};

using Tree = std::map<std::string, std::string>;  // local path -> bytes

class AssetStoreFixture : public ::testing::Test {
 protected:
  AssetStoreFixture();

  std::shared_ptr<iam::TokenManager> token_manager(const std::string& client_id = CLIENT_ID,
                                                   const std::string& secret = CLIENT_SECRET) const;
  // A manager of CLIENT_ID (or the given client) whose retry waits go to `sleep`.
  std::unique_ptr<assets::AssetManager> manager(const std::string& client_id = CLIENT_ID,
                                                const std::string& secret = CLIENT_SECRET);
  assets::AssetManagerConfig config() const;

  // Writes the files below the assets folder `root`.
  static void write_tree(const std::filesystem::path& root, const Tree& files);
  // Every file below a folder except ".vam/", by local path.
  static Tree read_tree(const std::filesystem::path& root);
  // The files of a version as the file area serves them.
  Tree fetch_version(const assets::Index& index) const;

  TempDir state;
  TempDir work;
  RunningSandbox sandbox;
  SleepRecorder sleep;
  std::unique_ptr<assets::AssetManager> vam;
};

// A small test-tool suite: scripts, data, a results folder the default rules ignore.
Tree login_suite();

}  // namespace qor::test
