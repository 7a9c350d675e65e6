#include "agent/screen_png.hpp"

#include "agent/parallel_zlib.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace qor::agent {
namespace {

// Screens are large flat areas, gradients and repeated glyphs. The "up" filter on every row (each
// byte less the one above it) predicts them as well as choosing a filter per row: on a generated
// desktop the per-row choice by the smallest sum of differences made the file larger, and cost
// more time than the filtering itself. libdeflate at level 6 then compresses the rows in under
// half the time zlib needs at that level, and a little smaller; a large picture is compressed on
// two threads (see parallel_zlib.hpp).
constexpr int COMPRESSION_LEVEL = 6;
constexpr unsigned char UP_FILTER = 2;

// The compressed stream goes out in IDAT chunks of this size at most.
constexpr std::size_t IDAT_BYTES = std::size_t{1} << 20;

// PNG stores sizes as 31-bit numbers; libpng refuses more than this many pixels a row or column.
constexpr std::int64_t MAX_SIDE = 1000000;

struct WriteState {
  std::string* out = nullptr;
  bool out_of_memory = false;
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message, sizeof state->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
  }
  // Leaves by libpng's jump, which must not cross the handler above.
  if (state->out_of_memory) png_error(png, "out of memory for the PNG data");
}

void on_flush(png_structp) {
}

// A buffer that is written whole before it is read, so it is not cleared first.
struct Bytes {
  explicit Bytes(std::size_t n) : data(std::make_unique_for_overwrite<unsigned char[]>(n)), size(n) {}
  std::unique_ptr<unsigned char[]> data;
  std::size_t size;
};

// The rows as PNG stores them before compression: a filter byte, then the row less the one above.
Bytes up_filtered_rows(const unsigned char* rgb, std::size_t width, std::size_t height) {
  const std::size_t stride = width * 3;
  Bytes rows((stride + 1) * height);
  unsigned char* out = rows.data.get();
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned char* row = rgb + stride * y;
    *out++ = UP_FILTER;
    if (y == 0) {
      std::memcpy(out, row, stride);  // the row above the first counts as zeros
    } else {
      const unsigned char* above = row - stride;
      for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    out += stride;
  }
  return rows;
}

// libpng reports errors by a long jump back here; nothing in this frame has a destructor. libpng
// writes the signature, the header and the framing of every chunk; the image data comes ready.
bool write_chunks(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, const std::string& stream) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::size_t at = 0; at < stream.size(); at += IDAT_BYTES) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                    reinterpret_cast<png_const_bytep>(stream.data()) + at, std::min(IDAT_BYTES, stream.size() - at));
  }
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

std::string encode_rgb_png(std::string_view rgb, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    throw ScreenPictureError("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels cannot be stored as PNG");
  }
  if (width > MAX_SIDE || height > MAX_SIDE) {
    throw ScreenPictureError("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is too large");
  }
  const auto needed = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
  if (rgb.size() < needed) {
    throw ScreenPictureError("Not enough picture data: " + std::to_string(rgb.size()) + " bytes for " +
                             std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }

  const Bytes rows = up_filtered_rows(reinterpret_cast<const unsigned char*>(rgb.data()),
                                      static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  const std::string stream = zlib_stream(std::span(rows.data.get(), rows.size), COMPRESSION_LEVEL);
  std::string out;
  out.reserve(stream.size() + 1024);
  WriteState state;
  state.out = &out;
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (writer.png) writer.info = png_create_info_struct(writer.png);
  if (!writer.png || !writer.info) throw ScreenPictureError("Unable to start the PNG encoder");
  png_set_write_fn(writer.png, &state, on_write, on_flush);
  if (!write_chunks(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                    stream)) {
    if (state.out_of_memory) throw std::bad_alloc();
    throw ScreenPictureError(std::string("Unable to encode the picture as PNG: ") + state.message);
  }
  return out;
}

std::string sutScreenSave(const xmlrpc::Struct& resDict) {
  const auto& picture = resDict.at("Result").as_struct();
  const auto& data = picture.at("data");
  const std::string& bytes = data.is_binary() ? data.as_binary().bytes : data.as_string();
  return encode_rgb_png(bytes, picture.at("width").as_int(), picture.at("height").as_int());
}

}  // namespace qor::agent
