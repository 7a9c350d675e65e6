#include "agent/parallel_zlib.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qor::agent {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

using BoundFunction = std::size_t (*)(libdeflate_compressor*, std::size_t);
using CompressFunction = std::size_t (*)(libdeflate_compressor*, const void*, std::size_t, void*, std::size_t);

// One libdeflate call: raw deflate or zlib, by the functions given.
std::string compressed_by(BoundFunction bound_of, CompressFunction compress, std::span<const unsigned char> data,
                          int level) {
  const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  const std::size_t bound = bound_of(compressor.get(), data.size());
  const auto buffer = std::make_unique_for_overwrite<char[]>(bound);  // written before it is read
  const std::size_t size = compress(compressor.get(), data.data(), data.size(), buffer.get(), bound);
  if (size == 0) throw std::runtime_error("libdeflate could not compress the data");
  return std::string(buffer.get(), size);
}

std::string whole_zlib(std::span<const unsigned char> data, int level) {
  return compressed_by(libdeflate_zlib_compress_bound, libdeflate_zlib_compress, data, level);
}

// The two bytes libdeflate starts a zlib stream with: deflate with a 32 KiB window, and a hint of
// the level (fastest, fast, default, slowest) as libdeflate maps its levels to zlib's.
unsigned zlib_header(int level) {
  const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (8u << 8) | (7u << 12) | (hint << 6);
  header |= 31 - header % 31;
  return header;
}

// Turns a complete raw deflate stream into a continuable one. zlib's inflate can stop at every
// block boundary (Z_BLOCK) and then tells how many bits of the last byte it took are unused: the
// next block's header starts at the first of them, with the final flag. Each block's flag is read
// before inflate reaches it and cleared if set; once the block that had it is read, an empty
// stored block (a header of three zero bits, padding to the byte, then the lengths 0000 and FFFF)
// brings the stream to a byte boundary.
bool make_continuable(std::string& stream) {
  if (stream.empty() || stream.size() > UINT_MAX) return false;
  auto* const bytes = reinterpret_cast<unsigned char*>(stream.data());
  z_stream inflater{};
  if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& inflater;
    ~End() { inflateEnd(&inflater); }
  } end{inflater};
  inflater.next_in = bytes;
  inflater.avail_in = static_cast<uInt>(stream.size());
  bool last = (bytes[0] & 1) != 0;
  bytes[0] &= 0xFE;
  std::array<unsigned char, std::size_t{1} << 15> discarded;
  while (true) {
    inflater.next_out = discarded.data();
    inflater.avail_out = static_cast<uInt>(discarded.size());
    // No block is final any more, so the stream never ends for inflate: running out of input
    // before the block that was final means the stream was not what libdeflate writes.
    if (inflate(&inflater, Z_BLOCK) != Z_OK) return false;
    if ((inflater.data_type & 128) == 0) continue;  // the output was full, not a block boundary
    if (last) break;
    const int unused = inflater.data_type & 7;
    if (unused != 0) {
      const unsigned char flag = static_cast<unsigned char>(0x100u >> unused);
      last = (inflater.next_in[-1] & flag) != 0;
      inflater.next_in[-1] &= static_cast<unsigned char>(~flag);
    } else {
      if (inflater.avail_in == 0) return false;
      last = (inflater.next_in[0] & 1) != 0;
      inflater.next_in[0] &= 0xFE;
    }
  }
  const int unused = inflater.data_type & 7;
  stream.resize(static_cast<std::size_t>(inflater.next_in - bytes));
  if (unused != 0) {
    stream.back() = static_cast<char>(stream.back() & ((0x100 >> unused) - 1));  // zero padding
    if (unused < 3) stream.push_back('\0');  // the rest of the stored block's header, and padding
  } else {
    stream.push_back('\0');
  }
  stream.append("\0\0\xFF\xFF", 4);
  return true;
}

}  // namespace

std::optional<std::string> continuable_deflate(std::span<const unsigned char> data, int level) {
  std::string stream = compressed_by(libdeflate_deflate_compress_bound, libdeflate_deflate_compress, data, level);
  if (!make_continuable(stream)) return std::nullopt;
  return stream;
}

std::string zlib_stream(std::span<const unsigned char> data, int level) {
  if (data.size() < TWO_THREADS_FROM_BYTES || std::thread::hardware_concurrency() < 2) return whole_zlib(data, level);
  // The front part is shorter: its stream is read back once more, which takes about a third of
  // the time its compression takes. (On a generated screen, fronts of 35 to 38 % ended soonest.)
  const std::size_t split = data.size() / 8 * 3;
  std::optional<std::string> front;
  std::exception_ptr front_failure;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        front = continuable_deflate(data.first(split), level);
      } catch (...) {
        front_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return whole_zlib(data, level);  // no thread to be had: all on this one
  }
  std::string back;
  std::uint32_t adler = 0;
  std::exception_ptr back_failure;
  try {
    back = compressed_by(libdeflate_deflate_compress_bound, libdeflate_deflate_compress, data.subspan(split), level);
    adler = libdeflate_adler32(1, data.data(), data.size());
  } catch (...) {
    back_failure = std::current_exception();
  }
  helper.join();
  if (front_failure) std::rethrow_exception(front_failure);
  if (back_failure) std::rethrow_exception(back_failure);
  if (!front) return whole_zlib(data, level);

  std::string out;
  out.reserve(2 + front->size() + back.size() + 4);
  const unsigned header = zlib_header(level);
  out += static_cast<char>(header >> 8);
  out += static_cast<char>(header & 0xFF);
  out += *front;
  out += back;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

}  // namespace qor::agent
