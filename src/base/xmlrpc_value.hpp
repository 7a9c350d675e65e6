#pragma once
// Values of the XML-RPC drive interface: every XML-RPC type, struct members in the order the
// peer sent them. Date-times and binaries are kept as such (they have no JSON form); the
// conversion to JSON is explicit and fails for them. Every conversion and text form below throws
// NestingTooDeep (base/nesting.hpp) for arrays and structs nested deeper than MAX_NESTING.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qor::xmlrpc {

// The family of every XML-RPC failure (codec, conversion, transport, faults of the peer).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value that JSON cannot hold (a date-time or binary value).
struct NoJsonForm : Error {
  using Error::Error;
};

// A member or element that a caller asked for is missing or of another type.
struct TypeError : Error {
  using Error::Error;
};

class Value;
struct Member;

struct Nil {
  bool operator==(const Nil&) const = default;
};

// dateTime.iso8601, kept as the text the peer sent.
struct DateTime {
  std::string text;
  bool operator==(const DateTime&) const = default;
};

// base64: the decoded bytes.
struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

using Array = std::vector<Value>;

// An ordered map: members keep their order; names are unique (setting a present name replaces
// its value in place, as a dictionary does).
class Struct {
 public:
  // Declared here and defined once Member is complete: a vector of an incomplete type may be
  // declared, but not copied, sized or destroyed (clang's library check insists).
  Struct();
  Struct(const Struct&);
  Struct(Struct&&) noexcept;
  Struct& operator=(const Struct&);
  Struct& operator=(Struct&&) noexcept;
  ~Struct();
  Struct(std::initializer_list<Member> members);
  // Builds from a member list in linear time; a repeated name keeps its first place and takes
  // the last value.
  static Struct from_members(std::vector<Member> members);

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  const Value& at(std::string_view name) const;  // throws TypeError when missing
  Value& set(std::string name, Value value);     // replaces or appends; returns the stored value
  bool erase(std::string_view name);

  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  bool operator==(const Struct& other) const;

 private:
  std::vector<Member> members_;
};

enum class Kind { nil, boolean, integer, real, string, datetime, binary, array, structure };

class Value {
 public:
  using Variant = std::variant<Nil, bool, std::int64_t, double, std::string, DateTime, Binary, Array, Struct>;

  Value() = default;
  Value(Nil) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(DateTime d) : v_(std::move(d)) {}
  Value(Binary b) : v_(std::move(b)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Struct s) : v_(std::move(s)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::nil; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_int() const { return kind() == Kind::integer; }
  bool is_double() const { return kind() == Kind::real; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_datetime() const { return kind() == Kind::datetime; }
  bool is_binary() const { return kind() == Kind::binary; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_struct() const { return kind() == Kind::structure; }

  // Typed access; each throws TypeError for a value of another type.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_double() const;
  const std::string& as_string() const;
  const DateTime& as_datetime() const;
  const Binary& as_binary() const;
  const Array& as_array() const;
  Array& as_array();
  const Struct& as_struct() const;
  Struct& as_struct();

  // Characters of a text (code points), bytes of a binary, items of an array, members of a
  // struct; nullopt for values without a length (numbers, booleans, nil, date-times).
  std::optional<std::size_t> length() const;

  const Variant& variant() const { return v_; }
  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  Variant v_;
};

struct Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Struct::Struct() = default;
inline Struct::Struct(const Struct&) = default;
inline Struct::Struct(Struct&&) noexcept = default;
inline Struct& Struct::operator=(const Struct&) = default;
inline Struct& Struct::operator=(Struct&&) noexcept = default;
inline Struct::~Struct() = default;
inline std::size_t Struct::size() const {
  return members_.size();
}
inline bool Struct::empty() const {
  return members_.empty();
}
inline std::vector<Member>::iterator Struct::begin() {
  return members_.begin();
}
inline std::vector<Member>::iterator Struct::end() {
  return members_.end();
}
inline std::vector<Member>::const_iterator Struct::begin() const {
  return members_.begin();
}
inline std::vector<Member>::const_iterator Struct::end() const {
  return members_.end();
}

// The type name used in messages ("int", "string", "struct", ...).
std::string_view kind_name(Kind kind);

// The text form of a value as Python's str() writes the same value: texts as they are, True and
// False, integers in decimal, reals in the shortest form that reads back the same with a
// fractional part (1.0, 1e+16), None for nil, a date-time as its text, bytes as b'...'; arrays
// as [a, b] and structs as {'name': value}, texts inside them in quotes.
std::string to_text(const Value& value);
// to_text appended to out.
void append_text(std::string& out, const Value& value);
// The same with texts quoted (Python's repr()): the form of items inside arrays and structs.
std::string to_repr(const Value& value);
// A real number in that form.
std::string real_text(double value);

// JSON form: struct to object (order kept), array to array, string, int and double to
// numbers, boolean, nil to null. Throws NoJsonForm for a date-time or binary anywhere inside.
nlohmann::ordered_json to_json(const Value& value);
// json::spaced_ascii of the JSON form of a struct, written straight from its values without
// building the JSON form. Throws NoJsonForm likewise.
std::string spaced_ascii_json(const Struct& map);

// The XML-RPC form of a JSON value (object to struct, number to int or double, null to nil).
// Integers beyond the 64-bit range become doubles.
Value from_json(const nlohmann::ordered_json& json);

}  // namespace qor::xmlrpc
