#include "agent/screen_png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>

namespace qor::agent {
namespace {

// Screens are large flat areas, gradients and small text, which the "up" filter alone (each row
// against the one above) predicts nearly as well as trying every filter on every row. With a
// middle deflate level that keeps the size within a few percent of the default level and every
// filter, at well under half the time.
constexpr int COMPRESSION_LEVEL = 5;
constexpr int COMPRESSION_STRATEGY = Z_DEFAULT_STRATEGY;
constexpr int ROW_FILTERS = PNG_FILTER_UP;
constexpr std::size_t ZLIB_BUFFER_BYTES = std::size_t{1} << 17;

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

// libpng reports errors by a long jump back here; nothing in this frame has a destructor.
bool write_rows(png_structp png, png_infop info, const unsigned char* rgb, png_uint_32 width, png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, COMPRESSION_LEVEL);
  png_set_compression_strategy(png, COMPRESSION_STRATEGY);
  png_set_compression_mem_level(png, 9);
  png_set_compression_buffer_size(png, ZLIB_BUFFER_BYTES);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, ROW_FILTERS);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 3;
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, rgb + stride * y);
  png_write_end(png, info);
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

  std::string out;
  out.reserve(static_cast<std::size_t>(needed / 8) + 1024);
  WriteState state;
  state.out = &out;
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (writer.png) writer.info = png_create_info_struct(writer.png);
  if (!writer.png || !writer.info) throw ScreenPictureError("Unable to start the PNG encoder");
  png_set_write_fn(writer.png, &state, on_write, on_flush);
  if (!write_rows(writer.png, writer.info, reinterpret_cast<const unsigned char*>(rgb.data()),
                  static_cast<png_uint_32>(width), static_cast<png_uint_32>(height))) {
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
