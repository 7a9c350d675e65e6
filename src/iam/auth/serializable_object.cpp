/*
 * Checks JSON data against a schema, and writes, compares and hashes the records built from it.
 * Text goes through parse_json_text, then CustomSchema::load_fields, whose result a record's
 * constructor receives; the record registers its fields, and dump reads them back by the schema's
 * names. The link between schema and record is thus the field name alone. Bad data throws
 * ValidationError, while a file that cannot be opened or written throws std::runtime_error.
 */
#include "iam/auth/serializable_object.hpp"

#include "base/json_text.hpp"

#include <cmath>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <typeinfo>
#include <variant>

namespace qor::iam {
namespace {

using Messages = std::vector<std::string>;

constexpr int MAX_DEPTH = 64;

// An empty list passes, and so does an empty map in the two checks built on this one.
bool is_text_list(const FieldValue& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

bool is_text_list_map(const FieldValue& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, item] : value.items()) {
    if (!is_text_list(item)) return false;
  }
  return true;
}

bool is_text_list_map_map(const FieldValue& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, item] : value.items()) {
    if (!is_text_list_map(item)) return false;
  }
  return true;
}

// The loaded value, or the message that says why the value does not fit.
std::variant<FieldValue, std::string> checked(const FieldValue& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer:
      // This also covers unsigned numbers. JSON true and false are a type of their own and are
      // refused.
      if (value.is_number_integer()) return value;
      if (value.is_number_float()) {
        const double number = value.get<double>();
        // 5.0 is loaded as 5, while 5.5 fails the floor test. The limit lies just under the
        // largest long long, about 9.22e18, so the cast below cannot overflow.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
          return FieldValue(static_cast<long long>(number));
      }
      return std::string("Not a valid integer.");
    case FieldKind::Text:
      if (value.is_string()) return value;
      return std::string("Not a valid string.");
    // Null does not get this far: load_fields refuses it for every kind before calling checked.
    case FieldKind::Raw: return value;
    case FieldKind::TextList:
      if (is_text_list(value)) return value;
      return std::string("Not a valid list of strings.");
    case FieldKind::TextListMap:
      if (is_text_list_map(value)) return value;
      return std::string("Not a valid mapping of lists of strings.");
    case FieldKind::TextListMapMap:
      if (is_text_list_map_map(value)) return value;
      return std::string("Not a valid mapping of mappings of lists of strings.");
  }
  return std::string("Unknown field kind.");
}

// Fields come out sorted by name, as the map holds them, for example "Invalid data: age: Not a
// valid integer."
std::string describe(const std::map<std::string, Messages>& messages) {
  std::string text = "Invalid data:";
  for (const auto& [field, list] : messages) {
    for (const auto& message : list) text += " " + field + ": " + message;
  }
  return text;
}

// Order does not matter inside maps and lists: their parts are combined by addition.
std::size_t unordered_hash(const FieldValue& value) {
  constexpr std::size_t MIX = 0x9e3779b97f4a7c15ULL;
  if (value.is_object()) {
    std::size_t sum = 0x51ed270b;
    // The XOR ties a key to its own value. Simply adding the two hashes would give {"a":1,"b":2}
    // and {"a":2,"b":1} the same sum.
    for (const auto& [key, item] : value.items()) sum += std::hash<std::string>{}(key)*MIX ^ unordered_hash(item);
    return sum;
  }
  if (value.is_array()) {
    std::size_t sum = 0x2545f491;
    // The added 1 makes an item count even when its hash is 0.
    for (const auto& item : value) sum += unordered_hash(item) * MIX + 1;
    return sum;
  }
  return std::hash<FieldValue>{}(value);
}

}  // namespace

// The base class is initialized before messages_, so describe reads the map before it is moved
// away.
ValidationError::ValidationError(std::map<std::string, Messages> messages)
    : std::invalid_argument(describe(messages)), messages_(std::move(messages)) {
}

// Errors are gathered over all fields and thrown together at the end, so the caller sees every bad
// field at once. The loop runs over the schema, which is how unknown keys drop out.
FieldValue CustomSchema::load_fields(const FieldValue& data) const {
  if (!data.is_object()) throw ValidationError("_schema", "Invalid input type.");
  FieldValue loaded = FieldValue::object();
  std::map<std::string, Messages> errors;
  for (const auto& field : fields_) {
    const auto found = data.find(field.name);
    if (found == data.end()) {
      if (field.required) {
        errors[field.name].push_back("Missing data for required field.");
      } else {
        // The default is not checked against the kind. An absent optional field may thus load as
        // null, although a null written in the data is an error.
        loaded[field.name] = field.default_value;
      }
      continue;
    }
    if (found->is_null()) {
      errors[field.name].push_back("Field may not be null.");
      continue;
    }
    auto value = checked(*found, field.kind);
    // A loaded text is held as a FieldValue, so a std::string in the variant means an error
    // message and nothing else.
    if (auto* message = std::get_if<std::string>(&value)) {
      errors[field.name].push_back(std::move(*message));
    } else {
      loaded[field.name] = std::move(std::get<FieldValue>(value));
    }
  }
  if (!errors.empty()) throw ValidationError(std::move(errors));
  return loaded;
}

FieldValue CustomSchema::dump(const SerializableObject& object) const {
  FieldValue out = FieldValue::object();
  for (const auto& field : fields_) {
    // A schema field that the record has not registered is still written, with the null that
    // attribute returns.
    if (!field.load_only) out[field.name] = object.attribute(field.name);
  }
  return out;
}

std::string SerializableObject::dumps() const {
  return json::spaced_ascii(json::Json(dump()));
}

void SerializableObject::dump_to_file(std::ostream& out) const {
  out << dumps();
}

void SerializableObject::dump_to_file_path(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  dump_to_file(out);
  // Closing flushes the buffer, so the check after it also sees a write that fails late; the
  // destructor would hide that.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The reference points into fields_, and registering a new field may move that storage, so do not
// hold it across register_field.
const FieldValue& SerializableObject::attribute(std::string_view name) const {
  static const FieldValue none = nullptr;
  for (const auto& field : fields_) {
    if (field.name == name) return field.value;
  }
  return none;
}

bool SerializableObject::operator==(const SerializableObject& other) const {
  if (typeid(*this) != typeid(other)) return false;
  for (const auto& field : fields_) {
    // Fields are matched by name, and one missing from the other object counts as null.
    if (field.compared && field.value != other.attribute(field.name)) return false;
  }
  return true;
}

std::size_t SerializableObject::hash() const {
  std::size_t seed = 0;
  for (const auto& field : fields_) {
    // Position matters here: two fields with hashes a and b give 31a + b. Records of one type
    // should therefore register their fields in the same order.
    if (field.compared) seed = seed * 31 + unordered_hash(field.value);
  }
  return seed;
}

// Registering a name again replaces its value and flag in place, so the names stay unique and the
// order that hash depends on is kept.
void SerializableObject::register_field(std::string name, FieldValue value, bool compared) {
  for (auto& field : fields_) {
    if (field.name == name) {
      field.value = std::move(value);
      field.compared = compared;
      return;
    }
  }
  fields_.push_back(Field{std::move(name), std::move(value), compared});
}

FieldValue parse_json_text(std::string_view text) {
  // Copying and comparing values recurses into them: text nested without end must not get
  // that far.
  const FieldValue::parser_callback_t shallow = [](int depth, FieldValue::parse_event_t, FieldValue&) {
    // ValidationError is not a parse_error, so it passes the catch below with its message
    // unchanged. Returning true tells the parser to keep the element.
    if (depth > MAX_DEPTH) throw ValidationError("_schema", "Nested too deeply.");
    return true;
  };
  try {
    return FieldValue::parse(text, shallow);
  } catch (const FieldValue::parse_error& error) {
    throw ValidationError("_schema", std::string("Not JSON: ") + error.what());
  }
}

FieldValue read_json_stream(std::istream& in) {
  // Reads from the stream's current position to its end. An empty stream gives empty text, which
  // is not JSON and throws ValidationError.
  return parse_json_text(std::string(std::istreambuf_iterator<char>(in), {}));
}

FieldValue read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return read_json_stream(in);
}

}  // namespace qor::iam
