#pragma once
// SHA-1 checksums of working-copy files, read in fixed blocks so memory stays flat.

#include "asset_manager/common/constants.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace qor::assets {

// A SHA-1 digest fed piece by piece: files hashed while they are read or received.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(const char* data, std::size_t size);
  // The digest of everything fed since construction or the last reset, as 40 lower-case
  // hexadecimal digits.
  std::string hex_digest();
  void reset();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Computes the checksum of one file; injectable so callers (and tests) can count or replace reads.
using ChecksumFunction = std::function<std::string(const std::filesystem::path&)>;

// Calls on_chunk with successive blocks of at most chunk_size bytes until the end of the stream.
// A read error of the stream throws std::ios_base::failure.
void read_chunks(std::istream& fp, const std::function<void(std::string_view)>& on_chunk,
                 std::size_t chunk_size = CHECKSUM_CHUNK_SIZE);

// Calls on_block with the file's bytes in successive blocks of at most CHECKSUM_READ_SIZE, read
// straight into one buffer per thread. A file that cannot be read throws
// std::filesystem::filesystem_error with the operating system's error.
void read_blocks(const std::filesystem::path& path, const std::function<void(const char*, std::size_t)>& on_block);

// The SHA-1 digest of the file's bytes as 40 lower-case hexadecimal digits, read in blocks of
// CHECKSUM_READ_SIZE bytes. A file that cannot be read throws std::filesystem::filesystem_error
// with the operating system's error. Safe to call from several threads at once.
std::string calculate_checksum(const std::filesystem::path& path);

}  // namespace qor::assets
