// Downloads that break off: the server killed in the middle of a file, and a disk that fills up.
// Neither leaves a truncated file looking downloaded, and the next download completes the copy:
// after a cut link it goes on from the partial file that the cut one kept.
#include "asset_store_fixture.hpp"
#include "support/log_capture.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

namespace qor::test {
namespace download_faults_test {

namespace fs = std::filesystem;
using namespace qor::assets;
using namespace std::chrono_literals;

constexpr std::size_t BIG_FILE_BYTES = 1 << 20;

// Regular files below a folder, by path relative to it (".vam/" included).
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(root).generic_string());
  std::sort(found.begin(), found.end());
  return found;
}

// Files beyond the limit cannot be written while it lives: writes fail with "File too large".
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

class DownloadFaults : public AssetStoreFixture {
 protected:
  void SetUp() override {
    // The killed sandbox's tokens die with it: short-lived ones are fetched anew after a second.
    sandbox.configure_identity({{"token_lifetime", 21}});
    Tree files = login_suite();
    files["SuiteInfo"] = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
    files["Data/big.bin"] = std::string(BIG_FILE_BYTES, 'b');
    write_tree(work / "Big.suite", files);
    version = vam->create_asset(work / "Big.suite");
    big_on_server =
        "/assets" +
        vam->client().get_index(*version.asset.id, version.name)->get_entry("Data/big.bin")->remote_path.value();
  }

  void download() const { vam->download_asset(fresh.path(), {.asset_id = version.asset.id}); }

  Tree expected() const {
    Tree tree = read_tree(work / "Big.suite");
    std::erase_if(tree, [](const auto& file) { return file.first.starts_with("Results/"); });
    return tree;
  }

  // After a failed download: everything but the big file arrived whole, nothing half-written in
  // a file's place; what arrived of the big file is kept in its partial file, or nothing is.
  void expect_all_but_the_big_file(std::optional<std::uintmax_t> partial_bytes) const {
    Tree without_big = expected();
    without_big.erase("Data/big.bin");
    EXPECT_EQ(read_tree(fresh / "Big.suite"), without_big);
    std::vector<std::string> partials;
    for (const auto& file : files_below(fresh / "Big.suite"))
      if (file.ends_with(".part")) partials.push_back(file);
    if (!partial_bytes) {
      EXPECT_EQ(partials, std::vector<std::string>{});
      return;
    }
    EXPECT_EQ(partials, std::vector<std::string>{".vam/partial/Data/big.bin.part"});
    EXPECT_EQ(read_file(partial), std::string(*partial_bytes, 'b'));
  }

  TempDir fresh;
  Version version;
  std::string big_on_server;
  const fs::path partial = fresh / "Big.suite/.vam/partial/Data/big.bin.part";
};

TEST_F(DownloadFaults, ServerKilledInTheMiddleOfAFileFailsTheDownloadAndTheNextOneCompletesIt) {
  sandbox.add_fault({{"path", big_on_server}, {"stall_after_bytes", BIG_FILE_BYTES / 4}, {"count", 1}});
  LogCapture log;
  auto running = std::async(std::launch::async, [this] { download(); });
  const auto arrived = [&] {
    std::error_code ec;
    const auto size = fs::file_size(partial, ec);
    return !ec && size > 0;
  };
  for (int i = 0; i < 1500 && !arrived(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(partial)) << log.text();
  std::this_thread::sleep_for(200ms);  // the rest of the stalled part arrives
  sandbox.kill();
  EXPECT_THROW(running.get(), AssetManagerException);
  EXPECT_TRUE(log.contains("Error downloading " + sandbox.url() + big_on_server)) << log.text();
  expect_all_but_the_big_file(BIG_FILE_BYTES / 4);

  sandbox.restart();
  std::this_thread::sleep_for(1100ms);  // the last token of the killed sandbox has expired
  download();
  EXPECT_EQ(read_tree(fresh / "Big.suite"), expected());
  // Only the rest of the big file came.
  const auto requests = sandbox.requests(big_on_server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("status"), 206);
  EXPECT_EQ(requests[0].at("body_bytes"), BIG_FILE_BYTES - BIG_FILE_BYTES / 4);
}

TEST_F(DownloadFaults, ADiskFillingUpFailsTheDownloadWithAClearErrorAndKeepsNoTruncatedFile) {
  LogCapture log;
  {
    FileSizeLimit limit(BIG_FILE_BYTES / 2);
    try {
      download();
      ADD_FAILURE() << "the download succeeded";
    } catch (const AssetManagerException& error) {
      EXPECT_STREQ(error.what(), "Failed to download 1 files, see log for details");
    }
  }
  EXPECT_TRUE(log.contains("Data/big.bin: File too large")) << log.text();
  expect_all_but_the_big_file(std::nullopt);

  download();
  EXPECT_EQ(read_tree(fresh / "Big.suite"), expected());
}

}  // namespace download_faults_test
}  // namespace qor::test
