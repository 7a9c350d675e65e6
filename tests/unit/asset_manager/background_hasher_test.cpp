// Bytes fed to several checks at once, in pieces small (hashed at once) and large (hashed on the
// other thread): each check sees its own bytes in their order.
#include "asset_manager/client/background_hasher.hpp"
#include "asset_manager/common/file_checksum.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace qor::assets {
namespace {

std::string sha1_of(const std::string& bytes) {
  Sha1 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex_digest();
}

IndexEntry entry_for(const std::string& bytes) {
  IndexEntry entry;
  entry.size = static_cast<std::int64_t>(bytes.size());
  entry.checksum = sha1_of(bytes);
  return entry;
}

TEST(BackgroundHasher, EachCheckGetsItsOwnBytesInOrderWhateverThePieceSizes) {
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{3} << 20, std::size_t{700'000}}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    files.push_back(std::move(bytes));
  }
  std::deque<DownloadCheck> checks;  // never moved: the hasher holds their addresses
  for (const auto& bytes : files) checks.emplace_back(entry_for(bytes));
  std::vector<std::size_t> fed(files.size(), 0);

  BackgroundHasher hasher;
  // Pieces around the size that decides where one is hashed, the files taking turns.
  const std::size_t piece_sizes[] = {1, 65'535, 65'536, 65'537, 300'000, 17};
  for (std::size_t turn = 0, left = 1; left > 0; ++turn) {
    left = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::size_t piece = std::min(piece_sizes[(turn + i) % std::size(piece_sizes)], files[i].size() - fed[i]);
      if (piece > 0) {
        checks[i].count(piece);
        hasher.feed(checks[i], files[i].data() + fed[i], piece);
        fed[i] += piece;
      }
      left += files[i].size() - fed[i];
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].size());
    hasher.drain(checks[i]);
    EXPECT_EQ(checks[i].mismatch(), std::nullopt);
  }
}

}  // namespace
}  // namespace qor::assets
