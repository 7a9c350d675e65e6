/*
 * Checks the codec that turns a list of text pairs into a protocol 4 pickle and reads pickles back
 * into a map. Output is compared with Python's own pickle module, and input comes both from Python
 * and from hand-written bytes. decode_settings_map() has three outcomes that callers must keep
 * apart: a map, std::nullopt for a valid object that is not a map, and
 * PersistentSettingsFormatError for malformed bytes. Pickles cross the process boundary as hex,
 * because JSON text cannot carry arbitrary bytes.
 */
#include "config/persistent_settings_codec.hpp"

#include "support/child_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qor::config {
namespace {

using nlohmann::ordered_json;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Each byte becomes two digits, high half first: 0x95 gives digits[9] and digits[5], so "95". The
// loop variable is unsigned because a negative char would index before the start of digits.
std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Reads two digits at a time, so "8c" becomes the byte 140. The condition i + 1 < size stops
// before a lone last digit and also copes with empty text, where size - 1 would wrap around.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Runs a Python snippet that reads JSON from standard input and prints JSON.
ordered_json python(const std::string& script, const ordered_json& input) {
  test::ProcessOptions options;
  options.stdin_text = input.dump();
  const auto result = test::run_process({test::PYTHON, "-c", script}, options);
  // An ASSERT cannot be used in a function that returns a value, so a failing script is recorded
  // here with its error output, and parse() then throws if nothing usable was printed.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return ordered_json::parse(result.out);
}

// Covers an empty text, outer spaces that must be kept, 300 bytes that exceed a one-byte length,
// and characters of two, three and four UTF-8 bytes. The unicode literal is split before the "e",
// which would otherwise be read as another digit of the \x9F escape.
const Entries SAMPLE = {{"connectionName", "  tester "},
                        {"driveExec", "/usr/local/bin/runscript"},
                        {"port", "5400"},
                        {"debug", ""},
                        {"serverName", "qor.example.com:8443"},
                        {"long", std::string(300, 'x')},
                        {"unicode",
                         "Gr\xC3\xBC\xC3\x9F"
                         "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
                        {"json", "{\"a\": {\"space_id\": \"1\"}}"}};

TEST(PersistentSettingsCodec, WrittenBytesHaveTheFixedLayoutAndLoadInPython) {
  const std::string bytes = encode_settings_map(SAMPLE);
  ASSERT_GE(bytes.size(), 11u);
  // The header takes 11 bytes: two for the protocol, one for the frame opcode and eight for the
  // frame length. The body after it creates a map, remembers it and sets a mark; it ends by
  // inserting all pairs above the mark and stopping.
  EXPECT_EQ(bytes.substr(0, 3), "\x80\x04\x95");
  std::uint64_t frame = 0;
  // Builds the length from little-endian bytes: 2C 01 followed by zeros gives 0x2C + (1 << 8) =
  // 300. Without the cast to unsigned char, a byte from 0x80 up would be sign-extended and fill
  // the higher bits with ones.
  for (int i = 0; i < 8; ++i) frame |= std::uint64_t(static_cast<unsigned char>(bytes[3 + i])) << (8 * i);
  EXPECT_EQ(frame, bytes.size() - 11);
  EXPECT_EQ(bytes.substr(11, 3), "}\x94(");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "u.");

  const auto loaded = python(
      "import json, pickle, sys\n"
      "d = pickle.loads(bytes.fromhex(json.load(sys.stdin)))\n"
      "print(json.dumps([[k, v] for k, v in d.items()]))\n",
      to_hex(bytes));
  ordered_json expected = ordered_json::array();
  for (const auto& [key, value] : SAMPLE) expected.push_back({key, value});
  EXPECT_EQ(loaded, expected);  // same entries, same order
}

// Python writes an object it has already seen as a reference, so the texts are all distinct to
// keep references out of the comparison. The 256 bytes of "b" are the first length that no longer
// fits into one byte.
TEST(PersistentSettingsCodec, SameBytesAsPythonForDistinctTexts) {
  const Entries entries = {{"a", "one"}, {"b", std::string(256, 'y')}, {"c", "caf\xC3\xA9"}};
  const auto expected = python(
      "import json, pickle, sys\n"
      "d = {k: v for k, v in json.load(sys.stdin)}\n"
      "print(json.dumps(pickle.dumps(d, protocol=4).hex()))\n",
      ordered_json(entries));
  EXPECT_EQ(to_hex(encode_settings_map(entries)), expected.get<std::string>());
}

TEST(PersistentSettingsCodec, ReadsWhatPythonWritesWithProtocolsTwoToFive) {
  // Shared values become references; 0x8C/0x58 texts, several frames and single-item inserts
  // all appear across these maps.
  const auto written = python(
      "import json, pickle, sys\n"
      "shared = 'same value ' * 3\n"
      "values = ['v%d' % j for j in range(8)]\n"
      "maps = [\n"
      "  {'connectionName': 'tester', 'debug': '', 'token': '', 'host_url': '', 'ssl': shared, 'x': shared,\n"
      "   'long': 'L' * 300, 'unicode': 'Gr\\u00fc\\u00dfe \\u65e5\\u672c \\U0001F600', 'huge': 'H' * 70000},\n"
      "  {'only': 'one entry'},\n"
      "  {},\n"
      "  {('k%d' % i): values[i // 200] for i in range(1001)},\n"
      "]\n"
      "out = []\n"
      "for m in maps:\n"
      "  for protocol in (2, 3, 4, 5):\n"
      "    out.append([m, pickle.dumps(m, protocol=protocol).hex()])\n"
      "print(json.dumps(out))\n",
      nullptr);
  // Four maps in four protocols give 16 pairs; the check keeps the loop from passing on a short or
  // empty list.
  ASSERT_EQ(written.size(), 16u);
  for (const auto& pair : written) {
    StoredSettings expected;
    for (const auto& [key, value] : pair[0].items()) expected.emplace(key, value.get<std::string>());
    const std::string hex = pair[1].get<std::string>();
    const auto decoded = decode_settings_map(from_hex(hex));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, expected) << hex.substr(0, 80);
  }
}

TEST(PersistentSettingsCodec, AValidObjectThatIsNotAMapReadsAsNoMap) {
  const auto written = python(
      "import json, pickle\n"
      "print(json.dumps([pickle.dumps('just a text', protocol=4).hex(),\n"
      "                  pickle.dumps({'nested': {'a': 'b'}, 'text': 't'}, protocol=4).hex()]))\n",
      nullptr);
  EXPECT_EQ(decode_settings_map(from_hex(written[0].get<std::string>())), std::nullopt);
  // A value that is not a text is left out, so its key takes its default.
  EXPECT_EQ(decode_settings_map(from_hex(written[1].get<std::string>())), (StoredSettings{{"text", "t"}}));
}

TEST(PersistentSettingsCodec, EveryOtherContentIsRejectedWithoutCrashing) {
  const std::string good = encode_settings_map(SAMPLE);
  // Cuts the encoded map at each possible length, from nothing up to all but the final stop byte.
  // Even that last prefix, which holds the complete map, has to be rejected.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_THROW(decode_settings_map(good.substr(0, length)), PersistentSettingsFormatError) << length;
  }
  // Each entry breaks one rule of the format. The frame length of eight FF bytes is the largest
  // 64-bit number, so a bounds check that adds it to the read position would wrap around; the text
  // length 0x7FFFFFFF claims about 2 GiB with no bytes behind it.
  const std::vector<std::string> bad = {
      std::string("\x80\x04K\x05.", 5),                                   // an integer
      std::string("\x80\x04\x95\xff\xff\xff\xff\xff\xff\xff\xff}.", 13),  // frame beyond the end
      std::string("\x80\x04}\x94h\x07.", 6),                              // unknown reference
      std::string("\x80\x04}\x94\x8c\x01k\x8c\x01vu.", 11),               // entries without a mark
      std::string("\x80\x04}(\x8c\x01ku.", 8),                            // key without value
      std::string("\x80\x04(\x8c\x01k\x8c\x01vu.", 10),                   // no map below the mark
      std::string("\x80\x04\x8c\x01s\x8c\x01k\x8c\x01vs.", 12),           // entry into a text
      std::string("\x80\x04}(}\x8c\x01vu.", 9),                           // a map as a key
      std::string("\x80\x04\x8c\x02\xc3(.", 7),                           // not UTF-8
      std::string("\x80\x04\x58\xff\xff\xff\x7f", 7),                     // text longer than the file
      std::string("\x80\x04\x94.", 4),                                    // nothing to remember
      std::string("\x80\x04.", 3),                                        // nothing to return
      "hello world",
  };
  for (const auto& bytes : bad) {
    EXPECT_THROW(decode_settings_map(bytes), PersistentSettingsFormatError) << to_hex(bytes);
  }
}

TEST(PersistentSettingsCodec, AcceptsTheOlderOpcodes) {
  // Version 2, explicit remember/recall with 1- and 4-byte numbers, 0x8D long text,
  // a single-item insert and a frame between items.
  const std::string bytes = std::string(
      "\x80\x02}q\x00(X\x01\x00\x00\x00kq\x01X\x01\x00\x00\x00vr\x02\x00\x00\x00"
      "\x8c\x02k2j\x02\x00\x00\x00"
      "\x95\x0c\x00\x00\x00\x00\x00\x00\x00"
      "\x8d\x02\x00\x00\x00\x00\x00\x00\x00k3h\x01u"
      "\x8c\x02k4\x8c\x02v4s.",
      67);
  EXPECT_EQ(decode_settings_map(bytes), (StoredSettings{{"k", "v"}, {"k2", "v"}, {"k3", "k"}, {"k4", "v4"}}));
  EXPECT_EQ(decode_settings_map(encode_settings_map({})), StoredSettings{});
}

}  // namespace
}  // namespace qor::config
