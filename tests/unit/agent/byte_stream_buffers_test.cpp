// What a read or write over the run-time chosen stream is given: the first few non-empty buffers
// of the sequence Beast asks with, in order. An empty buffer at the front must not hide the
// bytes behind it, or a write would move nothing and never end.
#include "asio/byte_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::asio {
namespace {

// The bytes the buffers cover, one text per buffer.
std::vector<std::string> texts_of(const WriteBuffers& buffers) {
  std::vector<std::string> texts;
  for (const net::const_buffer& buffer : buffers)
    texts.emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
  return texts;
}

TEST(ByteStreamBuffers, KeepTheFirstNonEmptyBuffersInOrder) {
  const std::string a = "alpha", b = "beta", empty;
  struct Case {
    const char* name;
    std::vector<net::const_buffer> sequence;
    std::vector<std::string> expected;
  };
  std::vector<net::const_buffer> nine;
  std::vector<std::string> first_eight;
  const std::string digits = "123456789";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    nine.push_back(net::buffer(digits.data() + i, 1));
    if (i < WriteBuffers::MAX) first_eight.push_back(digits.substr(i, 1));
  }
  const std::vector<Case> cases = {
      {"one", {net::buffer(a)}, {"alpha"}},
      {"empty ones skipped",
       {net::buffer(empty), net::buffer(a), net::buffer(empty), net::buffer(b)},
       {"alpha", "beta"}},
      {"only empty ones", {net::buffer(empty), net::buffer(empty)}, {}},
      {"more than fit", nine, first_eight},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(WriteBuffers(c.sequence)), c.expected) << c.name;
}

TEST(ByteStreamBuffers, ASingleBufferIsASequenceOfOne) {
  std::string text = "gamma";
  const ReadBuffers buffers(net::buffer(text));
  ASSERT_EQ(buffers.end() - buffers.begin(), 1);
  EXPECT_EQ(buffers.begin()->data(), text.data());
  EXPECT_EQ(buffers.begin()->size(), text.size());
}

}  // namespace
}  // namespace qor::asio
