/*
 * Checks Base64 encoding in the standard and URL-safe alphabets, and a strict and a lenient
 * decoder, against fixed strings and by round trips.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace qor::base64 {
namespace {

TEST(Base64, EncodesBothAlphabetsWithPadding) {
  // In groups of six bits these bytes are 62, 63, 62, 63, the two values on which the alphabets
  // differ.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(encode(bytes), "+/+/");
  EXPECT_EQ(encode_urlsafe(bytes), "-_-_");
  EXPECT_EQ(encode("{}"), "e30=");
  EXPECT_EQ(encode("a"), "YQ==");
  EXPECT_EQ(encode(""), "");
}

TEST(Base64, StrictDecodeRejectsBadInput) {
  EXPECT_EQ(decode("e30="), "{}");
  EXPECT_EQ(decode("+/+/"), std::string("\xfb\xff\xbf", 3));
  for (const char* bad : {"e30", "e3=0", "-_-_", "e30*", "a==="}) {
    EXPECT_THROW(decode(bad), DecodeError) << bad;
  }
}

TEST(Base64, LenientDecodeAcceptsBothAlphabetsAndSkipsNoise) {
  EXPECT_EQ(decode_lenient("-_-_"), std::string("\xfb\xff\xbf", 3));
  EXPECT_EQ(decode_lenient("+/\n+/"), std::string("\xfb\xff\xbf", 3));
  EXPECT_EQ(decode_lenient("e30"), "{}");
  EXPECT_EQ(decode_lenient("e3 0=="), "{}");
  // Five characters leave one over, and its six bits cannot fill a byte.
  EXPECT_THROW(decode_lenient("abcde"), DecodeError);
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 256 down to 252 cover no, one and two padding signs.
  for (std::size_t n = 0; n < 5; ++n) {
    const std::string part = all.substr(n);
    EXPECT_EQ(decode(encode(part)), part);
    EXPECT_EQ(decode_lenient(encode_urlsafe(part)), part);
  }
}

}  // namespace
}  // namespace qor::base64
