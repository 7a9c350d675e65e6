/*
 * Files are read block by block, and each block is handed to a callback before the next one
 * overwrites it, so a file's size does not affect memory use. The checksum function joins this
 * reader to a SHA-1 context whose order of use is reset, any number of updates, then one final
 * digest.
 */
#include "asset_manager/common/file_checksum.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qor::assets {
namespace {

// A stream can fail without setting errno; EIO then stands in, because code 0 would mean success.
[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error ? error : EIO, std::generic_category()));
}

}  // namespace

void read_chunks(std::istream& fp, const std::function<void(std::string_view)>& on_chunk, std::size_t chunk_size) {
  if (chunk_size == 0) throw std::invalid_argument("read_chunks: chunk size must be positive");
  std::vector<char> buffer(chunk_size);
  // The last, short read sets the end and fail flags but still delivers bytes, so the count is
  // handled before the loop tests the stream again.
  while (fp) {
    fp.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = fp.gcount();
    if (count > 0) on_chunk(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  if (fp.bad()) throw std::ios_base::failure("read error");
}

// The block pointer is valid only during the callback. The callback must not call read_blocks on
// the same thread, since both calls would share one buffer.
void read_blocks(const std::filesystem::path& path, const std::function<void(const char*, std::size_t)>& on_block) {
  std::ifstream file;
  // Unbuffered: each block goes straight from the file into our buffer.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  // Cleared so that an error left over from an earlier call is not reported for this file.
  errno = 0;
  file.open(path, std::ios::binary);
  if (!file) fail(path, "Unable to open file for reading", errno);
  // One buffer per thread: checksums run on several threads, file after file.
  thread_local std::vector<char> buffer(CHECKSUM_READ_SIZE);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = file.gcount();
    if (count > 0) on_block(buffer.data(), static_cast<std::size_t>(count));
  }
  if (file.bad()) fail(path, "Unable to read file", errno);
}

struct Sha1::Context {
  // Allocation may yield null; reset() checks for it before the context is used.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha1::Sha1() : context_(std::make_unique<Context>()) {
  reset();
}

// Defined here because the unique_ptr needs the complete Context type to delete it.
Sha1::~Sha1() = default;

void Sha1::reset() {
  // Looked up once: EVP_sha1() would look the implementation up again for every file.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (!sha1 || !context_->digest || EVP_DigestInit_ex(context_->digest.get(), sha1, nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
}

void Sha1::update(const char* data, std::size_t size) {
  EVP_DigestUpdate(context_->digest.get(), data, size);
}

// Taking the digest finishes the context, so reset() must come before more data is fed.
std::string Sha1::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first and zeros are kept: 0x0A becomes "0a".
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

std::string calculate_checksum(const std::filesystem::path& path) {
  Sha1 sha1;
  read_blocks(path, [&](const char* data, std::size_t size) { sha1.update(data, size); });
  return sha1.hex_digest();
}

}  // namespace qor::assets
