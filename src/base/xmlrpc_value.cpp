/*
 * Implements the ordered struct, the typed access to a value's variant, and the conversions
 * between values and JSON. A Struct is a plain vector searched from the front, and the ways of
 * building one here keep its names unique. Typed access funnels through one template that reports
 * a mismatch as TypeError. For JSON, json_form builds a tree while append_spaced_ascii writes text
 * straight from the values, so a change to how a kind maps belongs in both; value_of goes the
 * other way. These conversions recurse with a depth that starts at 0.
 */
#include "base/xmlrpc_value.hpp"

#include "base/json_text.hpp"
#include "base/nesting.hpp"
#include "base/text.hpp"
#include "base/xmlrpc_layout.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <unordered_map>

namespace qor::xmlrpc {

Struct::Struct(std::initializer_list<Member> members) {
  for (const auto& member : members) set(member.name, member.value);
}

Struct Struct::from_members(std::vector<Member> members) {
  Struct out;
  out.members_.reserve(members.size());
  // Maps each name to its index in out.members_, which avoids a scan per member. For a=1, b=2, a=3
  // the third entry finds index 0 and overwrites there, giving a=3, b=2.
  std::unordered_map<std::string, std::size_t> places;
  for (auto& member : members) {
    // The size before the push is the index the new member will get. The key is a copy of the
    // name, so member is still whole when it is moved.
    const auto [it, added] = places.try_emplace(member.name, out.members_.size());
    if (added) {
      out.members_.push_back(std::move(member));
    } else {
      out.members_[it->second].value = std::move(member.value);
    }
  }
  return out;
}

const Value* Struct::find(std::string_view name) const {
  for (const auto& member : members_) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

Value* Struct::find(std::string_view name) {
  // as_const picks the const overload; without it this would call itself without end. Casting
  // const away is allowed because this object is not const here.
  return const_cast<Value*>(std::as_const(*this).find(name));
}

const Value& Struct::at(std::string_view name) const {
  if (const Value* value = find(name)) return *value;
  throw TypeError("missing member '" + std::string(name) + "'");
}

Value& Struct::set(std::string name, Value value) {
  if (Value* present = find(name)) {
    *present = std::move(value);
    return *present;
  }
  members_.push_back({std::move(name), std::move(value)});
  // The reference lasts until the next change to the members, since an append can move the
  // vector's storage.
  return members_.back().value;
}

bool Struct::erase(std::string_view name) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->name == name) {
      // Names are unique, so the search ends here; the loop could not go on with the iterator
      // anyway, which erase invalidates.
      members_.erase(it);
      return true;
    }
  }
  return false;
}

// Order counts: {a: 1, b: 2} and {b: 2, a: 1} are not equal.
bool Struct::operator==(const Struct& other) const {
  return members_ == other.members_;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::nil: return "nil";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "int";
    case Kind::real: return "double";
    case Kind::string: return "string";
    case Kind::datetime: return "dateTime.iso8601";
    case Kind::binary: return "base64";
    case Kind::array: return "array";
    case Kind::structure: return "struct";
  }
  return "unknown";
}

namespace {

// The cast from index to Kind relies on the enumerators standing in the same order as the
// alternatives of Variant. The match is exact, with no conversion: as_double on the integer 1
// throws "expected double, got int".
template <class T>
const T& typed(const Value::Variant& v, Kind wanted) {
  if (const T* found = std::get_if<T>(&v)) return *found;
  throw TypeError("expected " + std::string(kind_name(wanted)) + ", got " +
                  std::string(kind_name(static_cast<Kind>(v.index()))));
}

}  // namespace

bool Value::as_bool() const {
  return typed<bool>(v_, Kind::boolean);
}
std::int64_t Value::as_int() const {
  return typed<std::int64_t>(v_, Kind::integer);
}
double Value::as_double() const {
  return typed<double>(v_, Kind::real);
}
const std::string& Value::as_string() const {
  return typed<std::string>(v_, Kind::string);
}
const DateTime& Value::as_datetime() const {
  return typed<DateTime>(v_, Kind::datetime);
}
const Binary& Value::as_binary() const {
  return typed<Binary>(v_, Kind::binary);
}
const Array& Value::as_array() const {
  return typed<Array>(v_, Kind::array);
}
Array& Value::as_array() {
  return const_cast<Array&>(typed<Array>(v_, Kind::array));
}
const Struct& Value::as_struct() const {
  return typed<Struct>(v_, Kind::structure);
}
Struct& Value::as_struct() {
  return const_cast<Struct&>(typed<Struct>(v_, Kind::structure));
}

std::optional<std::size_t> Value::length() const {
  switch (kind()) {
    case Kind::string: return text::utf8_length(as_string());
    case Kind::binary: return as_binary().bytes.size();
    case Kind::array: return as_array().size();
    case Kind::structure: return as_struct().size();
    default: return std::nullopt;
  }
}

namespace {

// Meant for date-times and binaries only, as the second message assumes the latter. Being
// noreturn, it lets the calling switches omit a break before the array case.
[[noreturn]] void throw_no_json_form(const Value& value) {
  if (value.is_datetime())
    throw NoJsonForm("a dateTime.iso8601 value (" + value.as_datetime().text + ") has no JSON form");
  throw NoJsonForm("a base64 value has no JSON form");
}

// This overload has to be declared first. Struct converts implicitly to Value, so without it the
// call for a structure below would pick the Value overload again and recurse without end.
void append_spaced_ascii(std::string& out, const Struct& map, std::size_t depth);

void append_spaced_ascii(std::string& out, const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Kind::nil: out += "null"; return;
    case Kind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case Kind::integer: fmt::format_to(std::back_inserter(out), "{}", value.as_int()); return;
    case Kind::real: json::append_real(out, value.as_double()); return;
    case Kind::string: json::append_quoted(out, value.as_string(), true); return;
    case Kind::datetime:
    case Kind::binary: throw_no_json_form(value);
    case Kind::array:
      check_nesting(depth);
      append_joined(out, '[', value.as_array(), ']',
                    [&out, depth](const Value& item) { append_spaced_ascii(out, item, depth + 1); });
      return;
    case Kind::structure: append_spaced_ascii(out, value.as_struct(), depth); return;
  }
}

void append_spaced_ascii(std::string& out, const Struct& map, std::size_t depth) {
  check_nesting(depth);
  append_joined(out, '{', map, '}', [&out, depth](const Member& member) {
    json::append_quoted(out, member.name, true);
    out += ": ";
    append_spaced_ascii(out, member.value, depth + 1);
  });
}

nlohmann::ordered_json json_form(const Value& value, std::size_t depth) {
  using Json = nlohmann::ordered_json;
  switch (value.kind()) {
    case Kind::nil: return nullptr;
    case Kind::boolean: return value.as_bool();
    case Kind::integer: return value.as_int();
    case Kind::real: return value.as_double();
    case Kind::string: return value.as_string();
    case Kind::datetime:
    case Kind::binary: throw_no_json_form(value);
    case Kind::array: {
      check_nesting(depth);
      // A default Json is null, so an empty array has to start as an explicit array to come out as
      // [].
      Json out = Json::array();
      for (const auto& item : value.as_array()) out.push_back(json_form(item, depth + 1));
      return out;
    }
    case Kind::structure: {
      check_nesting(depth);
      Json out = Json::object();
      for (const auto& member : value.as_struct()) out[member.name] = json_form(member.value, depth + 1);
      return out;
    }
  }
  return nullptr;
}

Value value_of(const nlohmann::ordered_json& json, std::size_t depth) {
  using Type = nlohmann::ordered_json::value_t;
  switch (json.type()) {
    case Type::null:
    case Type::discarded: return Nil{};
    case Type::boolean: return json.get<bool>();
    case Type::number_integer: return json.get<std::int64_t>();
    case Type::number_unsigned: {
      // nlohmann's parser stores non-negative integers as unsigned, so a plain 5 arrives here and
      // becomes an int. 9223372036854775807 is the largest that does; 9223372036854775808 becomes
      // a double.
      const auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case Type::number_float: return json.get<double>();
    case Type::string: return json.get<std::string>();
    case Type::binary: return Binary{std::string(json.get_binary().begin(), json.get_binary().end())};
    case Type::array: {
      check_nesting(depth);
      Array out;
      out.reserve(json.size());
      for (const auto& item : json) out.push_back(value_of(item, depth + 1));
      return out;
    }
    case Type::object: {
      check_nesting(depth);
      std::vector<Member> members;
      members.reserve(json.size());
      for (const auto& [name, item] : json.items()) members.push_back({name, value_of(item, depth + 1)});
      return Struct::from_members(std::move(members));
    }
  }
  return Nil{};
}

}  // namespace

nlohmann::ordered_json to_json(const Value& value) {
  return json_form(value, 0);
}

std::string spaced_ascii_json(const Struct& map) {
  std::string out;
  append_spaced_ascii(out, map, 0);
  return out;
}

Value from_json(const nlohmann::ordered_json& json) {
  return value_of(json, 0);
}

}  // namespace qor::xmlrpc
