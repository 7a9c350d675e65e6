/*
 * Encodes raw RGB bytes with sutScreenSave and has Pillow, run in a separate Python process,
 * decode the PNG again, so that an independent reader checks the encoder. screen() builds the
 * nested map the function takes, and decoded_by_pillow() gives back mode, size and pixels as one
 * line of text to compare with the input. The last tests feed pictures and maps that must throw.
 */
#include "agent/screen_png.hpp"

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace qor::agent {
namespace {

using xmlrpc::Binary;
using xmlrpc::Struct;

// Takes xmlrpc values rather than bytes and integers, so that tests can also pass a wrong type,
// such as text for the width.
Struct screen(xmlrpc::Value data, xmlrpc::Value width, xmlrpc::Value height) {
  return Struct{
      {"Output", "SUT Lab screen captured."},
      {"Result",
       Struct{
           {"sutName", "Lab"}, {"data", std::move(data)}, {"width", std::move(width)}, {"height", std::move(height)}}}};
}

// Pillow decodes the PNG and prints mode, size and the raw pixel bytes in hex.
std::string decoded_by_pillow(const std::string& png) {
  test::TempDir dir;
  const auto file = dir.write("screen.png", png);
  // Image.open alone does not decode the pixels; im.load() does, so a damaged stream shows up as a
  // non-zero exit code.
  const auto result = test::run_process({test::PYTHON, "-c",
                                         "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                                         "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())",
                                         file.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

TEST(SutScreenSave, TwoPixelsDecodeToTheirColours) {
  // The length 6 is given because the literal contains zero bytes, at which a string built from
  // the pointer alone would end.
  const std::string png = sutScreenSave(screen(Binary{std::string("\xFF\x00\x00\x00\x80\xFF", 6)}, 2, 1));
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(decoded_by_pillow(png), "RGB 2 1 ff00000080ff\n");
}

TEST(SutScreenSave, RowsComeOutInOrderAndExtraBytesAreIgnored) {
  std::string pixels;
  // A row is 37 * 3 = 111 bytes, and i / 111 adds the row number: row 0 starts with 0x00, row 1
  // with (777 + 1) & 0xFF = 0x0A.
  for (int i = 0; i < 37 * 5 * 3; ++i) pixels += static_cast<char>((i * 7 + i / 111) & 0xFF);
  std::string hex;
  for (const unsigned char c : pixels) hex += fmt::format("{:02x}", c);
  const std::string png = sutScreenSave(screen(Binary{pixels + "tail"}, 37, 5));
  EXPECT_EQ(decoded_by_pillow(png), "RGB 37 5 " + hex + "\n");
}

// A screen-like picture: flat areas, a gradient, noise that wraps around byte values when each
// row is taken from the one above, and a compressed stream long enough for several data chunks.
TEST(SutScreenSave, ALargePictureDecodesToTheSamePixels) {
  constexpr int width = 900, height = 620;
  std::string pixels(std::size_t{width} * height * 3, '\0');
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char* pixel = pixels.data() + (std::size_t(y) * width + x) * 3;
      noise = noise * 1664525u + 1013904223u;
      if (y < 100) {
        pixel[0] = pixel[1] = pixel[2] = static_cast<char>(0xF0);
      } else if (y < 200) {
        pixel[0] = static_cast<char>(x & 0xFF), pixel[1] = static_cast<char>(y & 0xFF),
        pixel[2] = static_cast<char>((x + y) & 0xFF);
      } else {
        pixel[0] = static_cast<char>(noise >> 24), pixel[1] = static_cast<char>(noise >> 16),
        pixel[2] = static_cast<char>(noise >> 8);
      }
    }
  }
  std::string hex;
  hex.reserve(pixels.size() * 2);
  for (const unsigned char c : pixels) hex += fmt::format("{:02x}", c);
  const std::string png = sutScreenSave(screen(Binary{pixels}, width, height));
  // The noise rows hold 420 * 900 * 3 = 1134000 bytes that hardly compress, enough to take the
  // file past 1048576.
  EXPECT_GT(png.size(), std::size_t{1} << 20);
  EXPECT_EQ(decoded_by_pillow(png), fmt::format("RGB {} {} {}\n", width, height, hex));
}

TEST(SutScreenSave, PicturesThatCannotBeEncodedFail) {
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(5, '\0')}, 2, 1)), ScreenPictureError);
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(6, '\0')}, 0, 1)), ScreenPictureError);
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(6, '\0')}, 2, 0)), ScreenPictureError);
  // Two negative sides have a positive product, and 2 * 3 = 6 matches the data length, so the sign
  // itself has to be refused.
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(6, '\0')}, -2, -1)), ScreenPictureError);
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(6, '\0')}, 2000000, 1)), ScreenPictureError);
  // What the driver returns when the tool's answer had no picture.
  EXPECT_THROW(sutScreenSave(screen("", 0, 0)), ScreenPictureError);
}

// No Result, a Result that is not a map and a width given as text are type errors, not
// ScreenPictureError.
TEST(SutScreenSave, MapsWithoutAPictureFail) {
  EXPECT_THROW(sutScreenSave(Struct{{"Output", ""}}), xmlrpc::TypeError);
  EXPECT_THROW(sutScreenSave(Struct{{"Result", "none"}}), xmlrpc::TypeError);
  EXPECT_THROW(sutScreenSave(screen(Binary{std::string(6, '\0')}, "2", 1)), xmlrpc::TypeError);
}

}  // namespace
}  // namespace qor::agent
