#include "agent/utilities.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace {

TEST(CalculateCrc, MatchesTheKnownHashes) {
  const struct {
    std::string text;
    std::int64_t hash;
  } cases[] = {
      {"abc", 96354},
      {"a\nb", 2902628},
      {"", 0},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},  // only characters beyond ASCII
      {"The quick brown fox jumps over the lazy dog\nagain and again\n", 33508036},
      {std::string(1000, 'x'), 29412352},  // wraps at 2^25 many times
  };
  for (const auto& c : cases) EXPECT_EQ(Utilities::calculateCRC(c.text), c.hash) << c.text;
}

TEST(CalculateCrc, CharactersBeyondAsciiDoNotChangeTheHash) {
  EXPECT_EQ(Utilities::calculateCRC("caf\xC3\xA9 ok\n"), Utilities::calculateCRC("caf ok\n"));
}

TEST(FileNameFromPath, SplitsAtTheLastSeparator) {
  const struct {
    std::string path, folder, name;
  } cases[] = {
      {"a/b/c.txt", "a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/c.txt", "/", "c.txt"},
      {"a//b", "a", "b"},
      {"a/b/", "a/b", "b"},
      {"/", "/", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto [folder, name] = Utilities::fileNameFromPath(c.path);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(ToForwardSlash, JoinsTheElementsWithSlashes) {
  EXPECT_EQ(Utilities::toForwardSlash("Scripts/Login/main.script"), "Scripts/Login/main.script");
  EXPECT_EQ(Utilities::toForwardSlash("a//b/"), "a/b");
  EXPECT_EQ(Utilities::toForwardSlash(std::filesystem::path("a") / "b" / "c"), "a/b/c");
  EXPECT_EQ(Utilities::toForwardSlash("x"), "x");
}

}  // namespace
}  // namespace qor::agent
