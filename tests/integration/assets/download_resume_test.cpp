// Downloads over a link that breaks off in the middle of a large file: the partial file stays,
// the next attempt asks only for the rest (or takes the whole file from a server that cannot
// send a part), and what is put in place is checked against the index whatever the pieces.
#include "asset_store_fixture.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stop_token>
#include <thread>

namespace qor::test {
namespace download_resume_test {

namespace fs = std::filesystem;
using namespace qor::assets;

constexpr std::uint64_t BIG_FILE_BYTES = 100'000'000;
constexpr std::uint64_t HALF = BIG_FILE_BYTES / 2;

// Bytes that differ at every place (each 8 bytes hold their own offset), so that a piece put at
// the wrong offset cannot pass the SHA-1 check by chance.
const std::string& big_file() {
  static const std::string bytes = [] {
    std::string made(BIG_FILE_BYTES, '\0');
    for (std::uint64_t at = 0; at + 8 <= BIG_FILE_BYTES; at += 8) std::memcpy(made.data() + at, &at, 8);
    return made;
  }();
  return bytes;
}

// Counts the file bytes as they are written.
class ByteCount final : public DownloadProgressReport {
 public:
  void on_bytes_received(std::size_t bytes) override { received += bytes; }
  std::atomic<std::uint64_t> received = 0;
};

struct Served {
  std::vector<int> statuses;
  std::vector<std::string> ranges;  // the Range header of each request, "" without one
  std::uint64_t bytes = 0;
};

class DownloadResume : public AssetStoreFixture {
 protected:
  void SetUp() override {
    Tree files = login_suite();
    files["SuiteInfo"] = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
    files["Data/big.bin"] = big_file();
    write_tree(work / "Big.suite", files);
    version = vam->create_asset(work / "Big.suite");
    big_on_server =
        "/assets" +
        vam->client().get_index(*version.asset.id, version.name)->get_entry("Data/big.bin")->remote_path.value();
    sandbox.clear_requests();
  }

  Served served() const {
    Served result;
    for (const auto& entry : sandbox.requests(big_on_server)) {
      result.statuses.push_back(entry.at("status").get<int>());
      std::string range;
      for (const auto& header : entry.at("headers"))
        if (text_lower(header.at(0).get<std::string>()) == "range") range = header.at(1).get<std::string>();
      result.ranges.push_back(range);
      result.bytes += entry.at("body_bytes").get<std::uint64_t>();
    }
    return result;
  }

  static std::string text_lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  fs::path big_file_in(const fs::path& root) const { return root / "Big.suite/Data/big.bin"; }
  fs::path partial_in(const fs::path& root) const { return root / "Big.suite/.vam/partial/Data/big.bin.part"; }

  static std::uintmax_t size_of(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
  }

  bool big_file_is_whole(const fs::path& root) const {
    const fs::path file = big_file_in(root);
    return fs::exists(file) && read_file(file) == big_file();
  }

  TempDir fresh;
  Version version;
  std::string big_on_server;
};

TEST_F(DownloadResume, ACutOffFileGoesOnFromItsPartialFileWithinTheSameDownload) {
  const struct {
    std::string name;
    std::vector<json::Json> faults;
    std::string partial_before;  // left by an earlier run
    std::vector<int> statuses;
    std::vector<std::string> ranges;
    std::uint64_t bytes;
  } cases[] = {
      {"the rest as a range",
       {{{"path", "BIG"}, {"stall_after_bytes", HALF}, {"close", true}}},
       "",
       {200, 206},
       {"", fmt::format("bytes={}-", HALF)},
       BIG_FILE_BYTES},
      {"the whole file from a server without ranges",
       {{{"path", "BIG"}, {"stall_after_bytes", HALF}, {"close", true}},
        {{"path", "BIG"}, {"ignore_range", true}, {"count", -1}}},
       "",
       {200, 200},
       {"", fmt::format("bytes={}-", HALF)},
       HALF + BIG_FILE_BYTES},
      {"a partial file of another content fetched again whole",
       {},
       std::string(1000, 'x'),
       {206, 200},
       {"bytes=1000-", ""},
       BIG_FILE_BYTES - 1000 + BIG_FILE_BYTES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    sandbox.clear_requests();
    for (auto fault : c.faults) {
      fault["path"] = big_on_server;
      sandbox.add_fault(fault);
    }
    if (!c.partial_before.empty()) {
      fs::create_directories(partial_in(root.path()).parent_path());
      std::ofstream(partial_in(root.path()), std::ios::binary) << c.partial_before;
    }
    vam->download_asset(root.path(), {.asset_id = version.asset.id});
    const Served result = served();
    EXPECT_EQ(result.statuses, c.statuses);
    EXPECT_EQ(result.ranges, c.ranges);
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_TRUE(big_file_is_whole(root.path()));
    EXPECT_FALSE(fs::exists(partial_in(root.path())));
    sandbox.clear_faults();
  }
}

TEST_F(DownloadResume, AStoppedDownloadKeepsItsPartialFileAndTheNextRunFetchesOnlyTheRest) {
  // The file stops half-way and the link stays silent; the download is stopped meanwhile.
  sandbox.add_fault({{"path", big_on_server}, {"stall_after_bytes", HALF}});
  const auto count = std::make_shared<ByteCount>();
  std::stop_source stop;
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && count->received < HALF; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_THROW(vam->download_asset(fresh.path(),
                                   {.asset_id = version.asset.id, .progress_report = count, .stop = stop.get_token()}),
               AssetManagerException);
  stopper.join();
  EXPECT_FALSE(fs::exists(big_file_in(fresh.path())));
  EXPECT_EQ(size_of(partial_in(fresh.path())), HALF);

  sandbox.clear_requests();
  vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
  const Served result = served();
  EXPECT_EQ(result.statuses, std::vector<int>{206});
  EXPECT_EQ(result.bytes, BIG_FILE_BYTES - HALF);
  EXPECT_TRUE(big_file_is_whole(fresh.path()));
  EXPECT_FALSE(fs::exists(partial_in(fresh.path())));
}

}  // namespace download_resume_test
}  // namespace qor::test
