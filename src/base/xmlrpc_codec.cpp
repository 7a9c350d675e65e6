/*
 * Turns XML-RPC values into call, response and fault documents and reads such documents back.
 * Writing appends to one string, with append_value recursing through arrays and structs. Reading
 * starts in load_root, which parses into a pugixml tree and checks the root element; decode_value
 * and decode_typed then call each other for each nested level. Nodes and views of their names
 * point into the pugi::xml_document, so the parse functions keep it alive until decoding ends.
 * Both directions count depth from 0 at the outermost value and refuse nesting beyond a limit.
 */
#include "base/xmlrpc_codec.hpp"

#include "base/base64.hpp"
#include "base/nesting.hpp"
#include "base/text.hpp"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <limits>
#include <span>

namespace qor::xmlrpc {

// The base class is initialised before the members, so the message is built while code and string
// still hold their values; only then are they moved into the fields. Code 4 with the string Too
// many gives Fault 4: 'Too many'.
Fault::Fault(Value code, Value string)
    : Error("Fault " + to_text(code) + ": '" + to_text(string) + "'"),
      code_(std::move(code)),
      string_(std::move(string)) {
}

// ---- writing ----

namespace {

// Copies the stretches between special characters in one go. For a<b, the hit at index 1 writes a
// and the entity and sets run to 2, and the final append writes b. Quotes stay as they are because
// the result is used as element text, not inside an attribute.
void append_escaped(std::string& out, std::string_view s) {
  std::size_t run = 0;  // the start of the characters not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* entity = nullptr;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\r': entity = "&#13;"; break;  // a raw carriage return would be read back as a line feed
      default: continue;
    }
    out.append(s.data() + run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// depth is the number of arrays and structs around this value. Scalars ignore it; a container
// checks it before writing its items, which bounds the recursion.
void append_value(std::string& out, const Value& value, std::size_t depth) {
  out += "<value>";
  switch (value.kind()) {
    case Kind::nil: out += "<nil/>"; break;
    case Kind::boolean: out += value.as_bool() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
    case Kind::integer: {
      const auto i = value.as_int();
      // XML-RPC's int is 32 bits wide, so a larger number needs the i8 extension: 2147483647 goes
      // out as int, 2147483648 as i8.
      const bool fits = i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
      // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room and its error code needs no check.
      char digits[24];
      const std::string_view number(
          digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits));
      out += fits ? "<int>" : "<i8>";
      out += number;
      out += fits ? "</int>" : "</i8>";
      break;
    }
    case Kind::real:
      out += "<double>";
      out += real_text(value.as_double());
      out += "</double>";
      break;
    case Kind::string:
      out += "<string>";
      append_escaped(out, value.as_string());
      out += "</string>";
      break;
    case Kind::datetime:
      out += "<dateTime.iso8601>";
      append_escaped(out, value.as_datetime().text);
      out += "</dateTime.iso8601>";
      break;
    case Kind::binary:
      out += "<base64>\n";
      out += base64::encode(value.as_binary().bytes);
      out += "\n</base64>";
      break;
    case Kind::array:
      check_nesting(depth);
      out += "<array><data>\n";
      for (const auto& item : value.as_array()) append_value(out, item, depth + 1);
      out += "</data></array>";
      break;
    case Kind::structure:
      check_nesting(depth);
      out += "<struct>\n";
      for (const auto& member : value.as_struct()) {
        out += "<member>\n<name>";
        append_escaped(out, member.name);
        out += "</name>\n";
        append_value(out, member.value, depth + 1);
        out += "</member>\n";
      }
      out += "</struct>";
      break;
  }
  out += "</value>\n";
}

void append_params(std::string& out, std::span<const Value> params) {
  out += "<params>\n";
  for (const auto& param : params) {
    out += "<param>\n";
    append_value(out, param, 0);
    out += "</param>\n";
  }
  out += "</params>\n";
}

constexpr std::string_view XML_DECLARATION = "<?xml version='1.0'?>\n";

}  // namespace

std::string call_document(std::string_view method, const Array& params) {
  std::string out(XML_DECLARATION);
  out += "<methodCall>\n<methodName>";
  append_escaped(out, method);
  out += "</methodName>\n";
  append_params(out, params);
  out += "</methodCall>\n";
  return out;
}

std::string response_document(const Value& value) {
  std::string out(XML_DECLARATION);
  out += "<methodResponse>\n";
  append_params(out, std::span(&value, 1));
  out += "</methodResponse>\n";
  return out;
}

std::string fault_document(const Value& code, const Value& string) {
  std::string out(XML_DECLARATION);
  out += "<methodResponse>\n<fault>\n";
  append_value(out, Struct{{"faultCode", code}, {"faultString", string}}, 0);
  out += "</fault>\n</methodResponse>\n";
  return out;
}

// ---- reading ----

namespace {

// The element name without a namespace prefix ("ex:nil" is "nil").
std::string_view local_name(const pugi::xml_node& node) {
  // The view points into the document's memory and must not outlive it. The prefix is cut off
  // without looking up its namespace, so any prefix is accepted.
  std::string_view name = node.name();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Character data can arrive in several nodes, for instance around a CDATA section, so the pieces
// are joined in document order. Child elements are passed over.
std::string text_of(const pugi::xml_node& node) {
  std::string out;
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// load_root keeps whitespace-only text, so the line breaks between elements show up as nodes;
// filtering here spares the callers from meeting them.
std::vector<pugi::xml_node> elements_of(const pugi::xml_node& node) {
  std::vector<pugi::xml_node> out;
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_element) out.push_back(child);
  }
  return out;
}

pugi::xml_node only_child(const pugi::xml_node& node, std::string_view name) {
  pugi::xml_node found;
  for (const auto& child : elements_of(node)) {
    if (local_name(child) != name)
      throw ParseError("unexpected <" + std::string(child.name()) + "> in <" + node.name() + ">");
    if (found) throw ParseError("more than one <" + std::string(name) + "> in <" + node.name() + ">");
    found = child;
  }
  if (!found) throw ParseError("missing <" + std::string(name) + "> in <" + node.name() + ">");
  return found;
}

std::int64_t parse_integer(const std::string& text) {
  long long out = 0;
  if (!text::parse_int(text, out)) throw ParseError("bad integer value '" + text + "'");
  return out;
}

double parse_real(const std::string& raw) {
  std::string_view s = text::trim(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double out = 0;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character it cannot use, so the end pointer has to reach the end
  // of the text: 1.5x is refused. A number outside the range of double, such as 1e999, fails
  // through ec.
  if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    throw ParseError("bad double value '" + raw + "'");
  }
  return out;
}

Value decode_value(const pugi::xml_node& value_node, std::size_t depth);

Value decode_typed(const pugi::xml_node& node, std::size_t depth) {
  const std::string_view type = local_name(node);
  // Whitespace is content in a string, so the text is kept untrimmed, unlike that of booleans and
  // date-times.
  if (type == "string") return text_of(node);
  if (type == "int" || type == "i4" || type == "i8" || type == "i2" || type == "i1" || type == "biginteger") {
    return parse_integer(text_of(node));
  }
  if (type == "boolean") {
    const std::string raw = text_of(node);
    const std::string_view flag = text::trim(raw);
    if (flag == "1") return true;
    if (flag == "0") return false;
    throw ParseError("bad boolean value '" + std::string(flag) + "'");
  }
  if (type == "double" || type == "float") return parse_real(text_of(node));
  if (type == "nil") return Nil{};
  if (type == "dateTime.iso8601") {
    const std::string raw = text_of(node);
    return DateTime{std::string(text::trim(raw))};
  }
  if (type == "base64") {
    try {
      return Binary{base64::decode_lenient(text_of(node))};
    } catch (const base64::DecodeError& e) {
      throw ParseError(std::string("bad base64 value: ") + e.what());
    }
  }
  // Checked after the scalar types, so a string at depth MAX_NESTING still reads while an array or
  // struct there is refused. It throws before any recursion into the items.
  if (depth >= MAX_NESTING) throw ParseError("values nested too deeply");
  if (type == "array") {
    Array items;
    const auto children = elements_of(node);
    // An array element with nothing in it reads as an empty array; only_child would refuse it for
    // lacking data.
    if (children.empty()) return items;
    const auto data = only_child(node, "data");
    for (const auto& item : elements_of(data)) {
      if (local_name(item) != "value") throw ParseError("unexpected <" + std::string(item.name()) + "> in <data>");
      items.push_back(decode_value(item, depth + 1));
    }
    return items;
  }
  if (type == "struct") {
    std::vector<Member> members;
    for (const auto& member : elements_of(node)) {
      if (local_name(member) != "member")
        throw ParseError("unexpected <" + std::string(member.name()) + "> in <struct>");
      pugi::xml_node name;
      pugi::xml_node value;
      for (const auto& part : elements_of(member)) {
        // Name and value may come in either order. A second one of either fails its own test and
        // lands in the final branch, which throws.
        if (local_name(part) == "name" && !name) {
          name = part;
        } else if (local_name(part) == "value" && !value) {
          value = part;
        } else {
          throw ParseError("unexpected <" + std::string(part.name()) + "> in <member>");
        }
      }
      if (!name || !value) throw ParseError("a <member> needs a <name> and a <value>");
      members.push_back({text_of(name), decode_value(value, depth + 1)});
    }
    return Struct::from_members(std::move(members));
  }
  throw ParseError("unknown value type <" + std::string(node.name()) + ">");
}

// With a typed child, text around it is ignored; without one, the text is kept as it stands, so an
// empty value element gives an empty string.
Value decode_value(const pugi::xml_node& value_node, std::size_t depth) {
  const auto children = elements_of(value_node);
  if (children.empty()) return text_of(value_node);  // an untyped value is a string
  if (children.size() > 1) throw ParseError("a <value> holds more than one value");
  return decode_typed(children.front(), depth);
}

pugi::xml_node load_root(pugi::xml_document& doc, std::string_view xml, std::string_view root_name) {
  // Without parse_ws_pcdata, pugixml drops text that is only whitespace, and a string of two
  // spaces would read as empty.
  const auto options = pugi::parse_default | pugi::parse_ws_pcdata;
  const auto result = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_auto);
  if (!result) {
    throw ParseError("malformed XML at offset " + std::to_string(result.offset) + ": " + result.description());
  }
  const auto roots = elements_of(doc);
  if (roots.size() != 1 || local_name(roots.front()) != root_name) {
    throw ParseError("not an XML-RPC <" + std::string(root_name) + "> document");
  }
  return roots.front();
}

Array decode_params(const pugi::xml_node& params) {
  Array out;
  for (const auto& param : elements_of(params)) {
    if (local_name(param) != "param") throw ParseError("unexpected <" + std::string(param.name()) + "> in <params>");
    out.push_back(decode_value(only_child(param, "value"), 0));
  }
  return out;
}

}  // namespace

MethodCall parse_call(std::string_view xml) {
  pugi::xml_document doc;
  const auto root = load_root(doc, xml, "methodCall");
  MethodCall call;
  bool named = false;
  for (const auto& part : elements_of(root)) {
    if (local_name(part) == "methodName" && !named) {
      const std::string raw = text_of(part);
      call.method = std::string(text::trim(raw));
      named = true;
    } else if (local_name(part) == "params") {
      call.params = decode_params(part);
    } else {
      throw ParseError("unexpected <" + std::string(part.name()) + "> in <methodCall>");
    }
  }
  if (!named || call.method.empty()) throw ParseError("a <methodCall> needs a <methodName>");
  return call;
}

Value parse_response(std::string_view xml) {
  pugi::xml_document doc;
  const auto root = load_root(doc, xml, "methodResponse");
  const auto parts = elements_of(root);
  if (parts.size() != 1) throw ParseError("a <methodResponse> holds one <params> or one <fault>");
  const auto& part = parts.front();
  if (local_name(part) == "fault") {
    const Value detail = decode_value(only_child(part, "value"), 0);
    if (!detail.is_struct()) throw ParseError("a <fault> holds a struct");
    const auto& members = detail.as_struct();
    const Value* code = members.find("faultCode");
    const Value* string = members.find("faultString");
    if (!code || !string) throw ParseError("a <fault> needs faultCode and faultString");
    // code and string point into detail, which dies as the exception leaves; Fault takes its
    // arguments by value and so holds copies.
    throw Fault(*code, *string);
  }
  if (local_name(part) != "params")
    throw ParseError("unexpected <" + std::string(part.name()) + "> in <methodResponse>");
  Array params = decode_params(part);
  // A single parameter is unwrapped: one holding 7 gives 7, while two holding 7 and 8 give the
  // array [7, 8]. A single array parameter [7, 8] gives that same result, so callers cannot tell
  // the two apart.
  if (params.size() == 1) return std::move(params.front());
  return params;
}

}  // namespace qor::xmlrpc
