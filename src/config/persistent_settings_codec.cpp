/*
 * Stores the settings as a Python pickle stream holding one dict of strings, and reads such
 * streams with a small stack machine. The decoder's opcodes push texts, maps and marks, remember
 * items in a memo and move pairs into maps, until STOP hands over the top item. Only the opcodes
 * listed here are understood; another byte raises a format error, as does a length that runs past
 * the end.
 */
#include "config/persistent_settings_codec.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qor::config {
namespace {

// The values are fixed by the pickle format and cannot be renumbered.
enum Opcode : unsigned char {
  MARK = 0x28,
  STOP = 0x2E,
  BINUNICODE = 0x58,
  BINGET = 0x68,
  LONG_BINGET = 0x6A,
  BINPUT = 0x71,
  LONG_BINPUT = 0x72,
  SETITEM = 0x73,
  SETITEMS = 0x75,
  EMPTY_DICT = 0x7D,
  PROTO = 0x80,
  SHORT_BINUNICODE = 0x8C,
  BINUNICODE8 = 0x8D,
  MEMOIZE = 0x94,
  FRAME = 0x95,
};

// Lowest byte first: 300 in two bytes is written as 0x2C 0x01.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Picks the shortest length field: 255 bytes fit in one length byte, 256 take four. The length
// counts UTF-8 bytes, not characters.
void put_text(std::string& out, const std::string& text) {
  if (text.size() < 256) {
    out += static_cast<char>(SHORT_BINUNICODE);
    put_le(out, text.size(), 1);
  } else if (text.size() <= 0xFFFFFFFFu) {
    out += static_cast<char>(BINUNICODE);
    put_le(out, text.size(), 4);
  } else {
    out += static_cast<char>(BINUNICODE8);
    put_le(out, text.size(), 8);
  }
  out += text;
  out += static_cast<char>(MEMOIZE);
}

// One item of the reader's stack. Texts are shared so that references cost no copies; maps
// live in a table and are referred to by number, as the format lets one map be reached twice.
struct Item {
  // Mark is the default, so pushing an empty Item pushes a mark.
  enum Kind { Text, Map, Mark } kind = Mark;
  std::shared_ptr<const std::string> text;
  std::size_t map = 0;
};

// A map's entries; nullptr for a value that is not a text.
using MapEntries = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  std::optional<StoredSettings> decode() {
    while (pos_ < bytes_.size()) {
      const std::size_t at = pos_;
      const auto opcode = static_cast<unsigned char>(bytes_[pos_++]);
      switch (opcode) {
        // The protocol number is read past but not checked.
        case PROTO: read_le(1); break;
        case FRAME:
          if (read_le(8) > bytes_.size() - pos_) fail("frame longer than the file");
          break;
        case EMPTY_DICT:
          maps_.emplace_back();
          stack_.push_back({Item::Map, nullptr, maps_.size() - 1});
          break;
        case MARK: stack_.push_back({}); break;
        case SHORT_BINUNICODE: push_text(read_le(1)); break;
        case BINUNICODE: push_text(read_le(4)); break;
        case BINUNICODE8: push_text(read_le(8)); break;
        // The next memo number is the count of items remembered so far, so the first one gets 0.
        case MEMOIZE: memo_[memo_.size()] = top(); break;
        case BINPUT: memo_[read_le(1)] = top(); break;
        case LONG_BINPUT: memo_[read_le(4)] = top(); break;
        case BINGET: push_memo(read_le(1)); break;
        case LONG_BINGET: push_memo(read_le(4)); break;
        case SETITEM: set_item(); break;
        case SETITEMS: set_items(); break;
        // Bytes after the end mark are not looked at.
        case STOP: return result();
        default: fail(fmt::format("unexpected byte 0x{:02X} at offset {}", opcode, at));
      }
    }
    fail("no end mark");
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    throw PersistentSettingsFormatError("Not a settings file: " + problem);
  }

  std::uint64_t read_le(int bytes) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas adding a huge length to
    // pos_ could.
    if (bytes_.size() - pos_ < static_cast<std::size_t>(bytes)) fail("cut off");
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += bytes;
    return value;
  }

  void push_text(std::uint64_t length) {
    // Compared before the text is copied, so a false length cannot cause a large allocation.
    if (length > bytes_.size() - pos_) fail("text longer than the file");
    const std::string_view text = bytes_.substr(pos_, length);
    if (!text::is_valid_utf8(text)) fail("text is not UTF-8");
    pos_ += length;
    stack_.push_back({Item::Text, std::make_shared<const std::string>(text), 0});
  }

  // A mark only delimits entries, so it can be neither remembered nor returned as the result.
  const Item& top() const {
    if (stack_.empty() || stack_.back().kind == Item::Mark) fail("nothing to remember");
    return stack_.back();
  }

  void push_memo(std::uint64_t index) {
    const auto found = memo_.find(index);
    if (found == memo_.end()) fail(fmt::format("reference to unknown item {}", index));
    // The copy shares the text or the map number, so entries added through one reference to a map
    // show through the others.
    stack_.push_back(found->second);
  }

  void insert(MapEntries& map, const Item& key, const Item& value) {
    if (key.kind != Item::Text) fail("a map key that is not a text");
    if (value.kind == Item::Mark) fail("misplaced mark");
    // A repeated key takes the later value. A nested map is accepted but kept as nullptr, which
    // result() leaves out.
    auto found = map.find(*key.text);
    if (found == map.end()) found = map.emplace(*key.text, nullptr).first;
    found->second = value.kind == Item::Text ? value.text : nullptr;
  }

  MapEntries& map_at(std::size_t index_in_stack) {
    const Item& target = stack_[index_in_stack];
    if (target.kind != Item::Map) fail("entries for something that is not a map");
    return maps_[target.map];
  }

  void set_item() {
    if (stack_.size() < 3) fail("entry without a map");
    // Copies are needed because the resize destroys both items before they are inserted. The map
    // stays on the stack for further entries.
    const Item value = stack_.back();
    const Item key = stack_[stack_.size() - 2];
    stack_.resize(stack_.size() - 2);
    insert(map_at(stack_.size() - 1), key, value);
  }

  void set_items() {
    // Ends as the position just after the nearest mark. For [map, mark, k, v] it stops at 2: the
    // map is at 0, the pair starts at 2, and the final resize to 1 leaves only the map.
    std::size_t mark = stack_.size();
    while (mark > 0 && stack_[mark - 1].kind != Item::Mark) --mark;
    if (mark == 0) fail("entries without a mark");
    if ((stack_.size() - mark) % 2 != 0) fail("a key without a value");
    if (mark < 2) fail("entries without a map");
    MapEntries& map = map_at(mark - 2);
    for (std::size_t i = mark; i < stack_.size(); i += 2) insert(map, stack_[i], stack_[i + 1]);
    stack_.resize(mark - 1);
  }

  std::optional<StoredSettings> result() {
    const Item& item = top();
    // A valid stream with another top item gives nullopt, unlike a malformed one, which throws.
    if (item.kind != Item::Map) return std::nullopt;
    StoredSettings settings;
    for (const auto& [key, value] : maps_[item.map]) {
      if (value) settings.emplace(key, *value);
    }
    return settings;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::vector<Item> stack_;
  std::vector<MapEntries> maps_;
  std::unordered_map<std::uint64_t, Item> memo_;
};

}  // namespace

// Entries are written in the given order. An empty list still gives a valid stream, with no pairs
// between MARK and SETITEMS.
std::string encode_settings_map(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  body += static_cast<char>(EMPTY_DICT);
  body += static_cast<char>(MEMOIZE);
  body += static_cast<char>(MARK);
  for (const auto& [key, value] : entries) {
    put_text(body, key);
    put_text(body, value);
  }
  body += static_cast<char>(SETITEMS);
  body += static_cast<char>(STOP);

  std::string out;
  out += static_cast<char>(PROTO);
  out += static_cast<char>(4);
  out += static_cast<char>(FRAME);
  // The frame length precedes the body, so the body has to be complete first.
  put_le(out, body.size(), 8);
  return out + body;
}

std::optional<StoredSettings> decode_settings_map(std::string_view bytes) {
  return Decoder(bytes).decode();
}

}  // namespace qor::config
