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
// A client whose service account may read the asset store but not change it.
inline const std::string VIEWER_CLIENT_ID = "tvf-viewer:env-9";
inline const std::string VIEWER_CLIENT_SECRET = "viewer-secret";

// Values handed in by several threads, read back in order.
template <class T>
class Recorded {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
};

// The waits an asset manager's session asked for, instead of sleeping through them.
class SleepRecorder : Recorded<double> {
 public:
  utils::SleepFunction function() {
    return [this](utils::Seconds wait) { add(wait.count()); };
  }
  std::vector<double> waits() const { return values(); }
};

// The retries of downloaded files the downloader asked to wait for (their numbers), answered
// with no wait.
class RetryRecorder : Recorded<int> {
 public:
  assets::RetryWait function() {
    return [this](int retry) {
      add(retry);
      return utils::Seconds(0);
    };
  }
  std::vector<int> retries() const { return values(); }
};

using Tree = std::map<std::string, std::string>;  // local path -> bytes

class AssetStoreFixture : public ::testing::Test {
 protected:
  AssetStoreFixture();

  std::shared_ptr<iam::TokenManager> token_manager(const std::string& client_id = CLIENT_ID,
                                                   const std::string& secret = CLIENT_SECRET) const;
  // A manager of CLIENT_ID (or the given client) whose retry waits go to `sleep` and
  // `download_retries`.
  std::unique_ptr<assets::AssetManager> manager(const std::string& client_id = CLIENT_ID,
                                                const std::string& secret = CLIENT_SECRET);
  // A manager of CLIENT_ID with these settings (and its token manager).
  std::unique_ptr<assets::AssetManager> manager(assets::AssetManagerConfig settings);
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
  RetryRecorder download_retries;
  std::unique_ptr<assets::AssetManager> vam;
};

// A small test-tool suite: scripts, data, a results folder the default rules ignore.
Tree login_suite();

}  // namespace qor::test
