#pragma once
// zlib streams (RFC 1950) made with libdeflate, a large one on two threads at once.
//
// libdeflate compresses a whole buffer in one call, on one thread. A large buffer is cut in two:
// a helper thread compresses the front part, the calling thread the rest, and the front part's
// stream is made continuable (its last block no longer final, a byte boundary at its end) so
// that the rest's stream can follow it as one deflate stream. The data read back is the same;
// the stream is a few bytes longer than libdeflate's in one piece.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace qor::agent {

// Data shorter than this is compressed on the calling thread alone: the helper thread and the
// reading of the front part's stream (see continuable_deflate) would cost more than they save.
inline constexpr std::size_t TWO_THREADS_FROM_BYTES = std::size_t{1} << 20;

// The zlib stream of data at libdeflate's compression level (1 to 12). Throws std::bad_alloc,
// or std::runtime_error when libdeflate fails.
std::string zlib_stream(std::span<const unsigned char> data, int level);

// A raw deflate stream (RFC 1951) of data that another raw deflate stream may follow directly:
// its last block is not marked final and it ends on a byte boundary. nullopt if libdeflate's
// stream could not be read back (which would be a fault of the libraries).
std::optional<std::string> continuable_deflate(std::span<const unsigned char> data, int level);

}  // namespace qor::agent
