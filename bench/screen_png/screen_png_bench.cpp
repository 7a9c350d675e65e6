// Times sutScreenSave on a generated desktop picture.
//
//   screen_png_bench generate RGB_FILE WIDTH HEIGHT   writes the raw red-green-blue bytes of a
//                                                     desktop-like picture (wallpaper gradient,
//                                                     windows with text, a photo, a task bar)
//   screen_png_bench run RGB_FILE WIDTH HEIGHT ROUNDS PNG_FILE
//                                                     encodes it ROUNDS times, writes the PNG and
//                                                     prints "seconds=<best> bytes=<size>"

#include "agent/screen_png.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qor::xmlrpc::Binary;
using qor::xmlrpc::Struct;

// Channels are ints so that gradients and noise may run past 0..255; Canvas::set clamps them.
struct Rgb {
  int r, g, b;
};

// Pixels lie row by row from the top, three bytes each with no padding, which is the raw layout
// that "run" reads back.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), bytes_(std::size_t(width) * height * 3, '\0') {}

  void set(int x, int y, Rgb c) {
    // Pixels outside the picture are dropped, so the shapes may hang over an edge on small sizes.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // On a canvas 100 wide, pixel (5, 2) starts at byte (2 * 100 + 5) * 3 = 615.
    const std::size_t at = (std::size_t(y) * width_ + x) * 3;
    bytes_[at] = static_cast<char>(std::clamp(c.r, 0, 255));
    bytes_[at + 1] = static_cast<char>(std::clamp(c.g, 0, 255));
    bytes_[at + 2] = static_cast<char>(std::clamp(c.b, 0, 255));
  }
  // Clipping is left to set(), and a width or height of zero or less paints nothing.
  void fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, c);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& bytes() const { return bytes_; }

 private:
  int width_, height_;
  std::string bytes_;
};

// A small deterministic generator, so that every run encodes the same picture.
class Random {
 public:
  std::uint32_t next() {
    // A linear congruential step that wraps modulo 2^64. The low bits of such a state repeat
    // quickly, so the top 31 are returned.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Gives 0 to n - 1; n must be positive, since a remainder by zero is undefined.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint64_t state_ = 42;
};

// Covers every pixel, so it has to come first. At the top left u and v are 0, the wave is 10 and
// the colour is 30, 65, 220.
void wallpaper(Canvas& c) {
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      const double u = double(x) / c.width(), v = double(y) / c.height();
      const double wave = 18 * std::sin(6 * u + 3 * v) + 10 * std::cos(9 * v - 2 * u);
      c.set(x, y, {int(20 + 60 * v + wave), int(60 + 80 * u + wave / 2), int(140 + 90 * (1 - v) - wave)});
    }
  }
}

// Lines of words drawn from a fixed set of glyph shapes with anti-aliased strokes, the way
// rendered text looks: the same letters come back again and again.
void text_block(Canvas& c, Random& random, int x0, int y0, int w, int h, Rgb ink, Rgb paper) {
  // Built once from a generator of its own, so all blocks share the same letters and the caller's
  // random sequence is not disturbed.
  static const std::vector<std::uint32_t> glyphs = [] {
    Random shapes;
    std::vector<std::uint32_t> out(64);
    for (auto& glyph : out) glyph = shapes.next();
    return out;
  }();
  const int line_height = 18, glyph_width = 8;
  // Mixes paper and ink: 0 gives paper, 1 gives ink. Ink 40 on paper 242 at 0.55 gives 130.
  const auto blend = [&](double alpha) {
    return Rgb{int(paper.r + (ink.r - paper.r) * alpha), int(paper.g + (ink.g - paper.g) * alpha),
               int(paper.b + (ink.b - paper.b) * alpha)};
  };
  // A line is drawn only if it fits whole: a block 26 high holds one line, one 44 high holds two.
  for (int line = y0 + 6; line + line_height < y0 + h; line += line_height) {
    // Line ends vary as in ragged text: a width of 200 gives lines of 66 to 198 pixels. The max
    // keeps below() from getting zero in very narrow blocks.
    const int end = x0 + std::min(w, w / 3 + random.below(std::max(1, 2 * w / 3)));
    int x = x0 + 8;
    while (x + glyph_width < end) {
      // Words have 2 to 9 letters and are cut off at the line's end. The product of two draws
      // below picks glyph 0 to 49, with small products more frequent.
      for (int letters = 2 + random.below(8); letters > 0 && x + glyph_width < end; --letters, x += glyph_width) {
        // Frequent letters come up more often, as in prose.
        const std::uint32_t shape = glyphs[std::size_t(random.below(8) * random.below(8))];
        for (int gy = 0; gy < 12; ++gy) {
          for (int gx = 0; gx < glyph_width - 2; ++gx) {
            // Two pixel rows share five bits of the shape, and the sixth column repeats the first.
            // Row 7, column 3 reads bit 3 * 5 + 3 = 18; the highest is 29, within the 31 random
            // bits.
            const bool on = (shape >> ((gy / 2) * 5 + gx % 5)) & 1;
            // The second column and the bottom row are inked in every letter, at full strength
            // only where the shape's bit is set as well.
            const bool stem = gx == 1 || gy == 11;
            if (on || stem) c.set(x + gx, line + gy, blend(on && stem ? 1.0 : 0.55));
          }
        }
      }
      x += glyph_width;  // the space between words
    }
  }
}

void photo(Canvas& c, Random& random, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const double u = double(x - x0) / w, v = double(y - y0) / h;
      // One draw of -4 to 4 shifts all three channels alike, which gives grain in brightness and
      // keeps neighbouring pixels from being equal.
      const int noise = random.below(9) - 4;
      c.set(x, y,
            {int(120 + 80 * std::sin(7 * u) * std::cos(5 * v)) + noise, int(140 + 60 * std::sin(11 * v + u)) + noise,
             int(90 + 70 * std::cos(4 * u * v + 1)) + noise});
    }
  }
}

// Paints from back to front: each part covers what lies under it, so the order of the calls
// matters.
void window(Canvas& c, Random& random, int x0, int y0, int w, int h, bool with_photo) {
  c.fill(x0 - 1, y0 - 1, w + 2, h + 2, {90, 90, 90});
  for (int y = 0; y < 30; ++y) c.fill(x0, y0 + y, w, 1, {30 + y, 80 + y * 2, 160 + y});
  // The flat paper colour equals row 15 of the title gradient: 30 + 15, 80 + 30, 160 + 15.
  text_block(c, random, x0 + 4, y0 + 2, 220, 26, {255, 255, 255}, {45, 110, 175});
  for (int i = 0; i < 3; ++i) c.fill(x0 + w - 30 * (i + 1), y0 + 6, 22, 18, {200 - 40 * i, 80, 80});
  c.fill(x0, y0 + 30, w, 28, {236, 236, 236});
  for (int i = 0; i < 8; ++i) c.fill(x0 + 8 + 34 * i, y0 + 34, 26, 20, {180, 190, 205});
  c.fill(x0, y0 + 58, w, h - 58, {252, 252, 250});
  c.fill(x0, y0 + 58, 200, h - 58, {242, 244, 247});
  text_block(c, random, x0, y0 + 60, 200, h - 62, {40, 40, 60}, {242, 244, 247});
  // The photo takes the upper half of the content area and text the rest. With a height of 720 the
  // photo spans rows 70 to 389 and the text block starts at 400.
  if (with_photo) {
    photo(c, random, x0 + 220, y0 + 70, w - 240, (h - 80) / 2);
    text_block(c, random, x0 + 210, y0 + 80 + (h - 80) / 2, w - 220, (h - 90) / 2, {20, 20, 20}, {252, 252, 250});
  } else {
    text_block(c, random, x0 + 210, y0 + 62, w - 220, h - 64, {20, 20, 20}, {252, 252, 250});
  }
}

std::string generate(int width, int height) {
  Canvas c(width, height);
  // One generator serves every window in turn, so adding or moving a call that draws from it
  // changes all that is painted afterwards.
  Random random;
  wallpaper(c);
  for (int i = 0; i < 12; ++i) c.fill(30, 30 + 90 * i, 48, 48, {200 - 10 * i, 160 + 5 * i, 60 + 15 * i});
  window(c, random, width / 10, height / 12, width / 2, height * 2 / 3, true);
  // At 1920 by 1080 this window starts at x = 768 and covers part of the first, which reaches to
  // 1152.
  window(c, random, width * 2 / 5, height / 4, width / 2, height / 2 + 40, false);
  // The task bar comes after the windows and icons so that it lies on top of them.
  c.fill(0, height - 44, width, 44, {32, 34, 40});
  for (int i = 0; i < 10; ++i) c.fill(60 + 50 * i, height - 38, 36, 32, {70 + 15 * i, 120, 200 - 10 * i});
  text_block(c, random, width - 140, height - 44, 130, 44, {230, 230, 230}, {32, 34, 40});
  return c.bytes();
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5) {
    std::ofstream(argv[2], std::ios::binary) << generate(std::stoi(argv[3]), std::stoi(argv[4]));
    return 0;
  }
  if (mode == "run" && argc == 7) {
    // The raw file carries no dimensions, so WIDTH and HEIGHT must be those given to "generate".
    // The file is read here, before any timing.
    const Struct screen{{"Output", "SUT bench screen captured."},
                        {"Result", Struct{{"sutName", "bench"},
                                          {"data", Binary{read_file(argv[2])}},
                                          {"width", std::stoi(argv[3])},
                                          {"height", std::stoi(argv[4])}}}};
    double best = 1e9;
    std::string png;
    // Only the encoding is inside the clock, and the fastest round counts, since other load on the
    // machine can only slow a round down.
    for (int round = 0; round < std::stoi(argv[5]); ++round) {
      const auto start = std::chrono::steady_clock::now();
      png = qor::agent::sutScreenSave(screen);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::ofstream(argv[6], std::ios::binary) << png;
    std::cout << "seconds=" << best << " bytes=" << png.size() << "\n";
    return 0;
  }
  std::cerr << "usage: screen_png_bench generate RGB_FILE WIDTH HEIGHT\n"
               "       screen_png_bench run RGB_FILE WIDTH HEIGHT ROUNDS PNG_FILE\n";
  return 2;
}
