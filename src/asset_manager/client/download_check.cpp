#include "asset_manager/client/download_check.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace qor::assets {
namespace {

// Reading back a partial file costs this much memory whatever its size.
constexpr std::uintmax_t BLOCK_BYTES = 1 << 20;

}  // namespace

DownloadCheck::DownloadCheck(const IndexEntry& entry) {
  if (entry.size >= 0) expected_size_ = entry.size;
  if (entry.checksum) expected_checksum_ = text::to_lower(*entry.checksum);
}

void DownloadCheck::reset() {
  received_ = 0;
  sha1_.reset();
}

void DownloadCheck::update(const char* data, std::size_t size) {
  received_ += static_cast<std::int64_t>(size);
  if (expected_checksum_) sha1_.update(data, size);
}

bool DownloadCheck::update_from_file(const std::filesystem::path& file, std::uintmax_t bytes) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(std::min<std::uintmax_t>(bytes, BLOCK_BYTES));
  while (bytes > 0 && in) {
    const auto wanted = static_cast<std::streamsize>(std::min<std::uintmax_t>(bytes, block.size()));
    in.read(block.data(), wanted);
    const auto got = in.gcount();
    if (got <= 0) break;
    update(block.data(), static_cast<std::size_t>(got));
    bytes -= static_cast<std::uintmax_t>(got);
  }
  return bytes == 0;
}

std::optional<std::string> DownloadCheck::mismatch() {
  if (expected_size_ && received_ != *expected_size_)
    return fmt::format("received {} bytes, the index names {}", received_, *expected_size_);
  if (!expected_checksum_) return std::nullopt;
  const std::string checksum = sha1_.hex_digest();
  if (checksum == *expected_checksum_) return std::nullopt;
  return fmt::format("its SHA-1 is {}, the index names {}", checksum, *expected_checksum_);
}

}  // namespace qor::assets
