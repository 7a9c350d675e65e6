#pragma once
// XML-RPC documents: method calls, responses and faults, written in the layout Python's xmlrpc
// module writes (one element per line) and read with pugixml.

#include "base/xmlrpc_value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::xmlrpc {

// A document that is not well-formed XML-RPC.
struct ParseError : Error {
  using Error::Error;
};

// A fault answered by the peer. Its message reads "Fault {code}: '{string}'".
class Fault : public Error {
 public:
  Fault(Value code, Value string);
  const Value& code() const { return code_; }
  const Value& string() const { return string_; }

 private:
  Value code_;
  Value string_;
};

struct MethodCall {
  std::string method;
  Array params;
};

std::string call_document(std::string_view method, const Array& params);
std::string response_document(const Value& value);
std::string fault_document(const Value& code, const Value& string);
inline std::string fault_document(const Fault& fault) {
  return fault_document(fault.code(), fault.string());
}

// Throws ParseError, also for values nested deeper than MAX_NESTING (base/nesting.hpp).
MethodCall parse_call(std::string_view xml);

// The answered value. A response with several parameters (or none) gives them as an array,
// as Python's client does. Throws Fault for a fault response, ParseError for anything malformed.
Value parse_response(std::string_view xml);

}  // namespace qor::xmlrpc
