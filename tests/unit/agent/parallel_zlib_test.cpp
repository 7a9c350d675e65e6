#include "agent/parallel_zlib.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qor::agent {
namespace {

using Data = std::vector<unsigned char>;

// Data that deflate writes in different kinds of blocks: zeros (long matches), noise (stored
// blocks), words (dynamic Huffman codes) and all three in turn.
enum class Kind { zeros, noise, words, mixed };

Data sample(Kind kind, std::size_t size, std::uint32_t seed) {
  static const char* const WORDS[] = {"window ", "button ", "12,", "OK ", "Cancel\n", "\xC3\xA9t\xC3\xA9 "};
  Data data;
  data.reserve(size + 16);
  std::uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  while (data.size() < size) {
    const Kind part = kind == Kind::mixed ? static_cast<Kind>((data.size() / 40000) % 3) : kind;
    if (part == Kind::zeros) {
      data.push_back(0);
    } else if (part == Kind::noise) {
      data.push_back(static_cast<unsigned char>(next() >> 24));
    } else {
      const std::string word = WORDS[(next() >> 16) % std::size(WORDS)];
      data.insert(data.end(), word.begin(), word.end());
    }
  }
  data.resize(size);
  return data;
}

// zlib's own deflate of data as a raw stream with a final block.
std::string zlib_raw_deflate(const Data& data) {
  z_stream deflater{};
  EXPECT_EQ(deflateInit2(&deflater, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&deflater, data.size()), '\0');
  deflater.next_in = const_cast<unsigned char*>(data.data());
  deflater.avail_in = static_cast<uInt>(data.size());
  deflater.next_out = reinterpret_cast<unsigned char*>(out.data());
  deflater.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
  out.resize(deflater.total_out);
  deflateEnd(&deflater);
  return out;
}

// zlib's inflate of a whole stream (raw deflate or zlib); empty unless it ends exactly where the
// stream does.
Data inflated(const std::string& stream, std::size_t expected_size, bool raw) {
  z_stream inflater{};
  EXPECT_EQ(inflateInit2(&inflater, raw ? -MAX_WBITS : MAX_WBITS), Z_OK);
  Data out(expected_size + 1);
  inflater.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(stream.data()));
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&inflater, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && inflater.avail_in == 0;
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  return whole ? out : Data();
}

Data joined(Data front, const Data& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// The front part's stream may end anywhere within a byte and in any kind of block; whatever
// follows it is read on as the same stream.
TEST(ContinuableDeflate, AnotherStreamFollowsDirectly) {
  const std::size_t sizes[] = {1, 2, 100, 4099, 65535, 70001, 300007};
  std::uint32_t seed = 1;
  for (const Kind kind : {Kind::zeros, Kind::noise, Kind::words, Kind::mixed}) {
    for (const std::size_t size : sizes) {
      for (const int level : {1, 6, 12}) {
        const Data front = sample(kind, size, seed++);
        const Data back = sample(Kind::mixed, 5000 + size % 977, seed++);
        const auto stream = continuable_deflate(front, level);
        ASSERT_TRUE(stream) << static_cast<int>(kind) << " " << size << " " << level;
        const Data expected = joined(front, back);
        EXPECT_EQ(inflated(*stream + zlib_raw_deflate(back), expected.size(), true), expected)
            << static_cast<int>(kind) << " " << size << " " << level;
      }
    }
  }
}

// Large data is cut in two and compressed on two threads, small data in one piece exactly as
// libdeflate writes it; either way zlib reads back the same data and checks its sum.
TEST(ZlibStream, ReadsBackTheSameInOneOrTwoParts) {
  const std::size_t sizes[] = {0, 1, 65536, TWO_THREADS_FROM_BYTES - 1, TWO_THREADS_FROM_BYTES, 3 * 1048576 + 13};
  std::uint32_t seed = 100;
  for (const Kind kind : {Kind::zeros, Kind::noise, Kind::words, Kind::mixed}) {
    for (const std::size_t size : sizes) {
      const Data data = sample(kind, size, seed++);
      const std::string stream = zlib_stream(data, 6);
      EXPECT_EQ(inflated(stream, data.size(), false), data) << static_cast<int>(kind) << " " << size;

      libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
      std::string whole(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
      whole.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), whole.data(), whole.size()));
      libdeflate_free_compressor(compressor);
      if (size < TWO_THREADS_FROM_BYTES) {
        EXPECT_EQ(stream, whole) << static_cast<int>(kind) << " " << size;
      } else if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_NE(stream, whole) << "not cut in two: " << static_cast<int>(kind) << " " << size;
        EXPECT_LE(stream.size(), whole.size() + whole.size() / 50 + 256) << static_cast<int>(kind) << " " << size;
      }
    }
  }
}

}  // namespace
}  // namespace qor::agent
