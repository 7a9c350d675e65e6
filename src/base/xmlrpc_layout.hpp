#pragma once
// The layout that the text form of XML-RPC values and their one-line JSON form share: arrays as
// "[a, b]" and structs as "{name: value, ...}". The caller writes each element.

#include <string>

namespace qor::xmlrpc {

template <class Elements, class WriteElement>
void append_joined(std::string& out, char open, const Elements& elements, char close, WriteElement write_element) {
  out += open;
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out += ", ";
    first = false;
    write_element(element);
  }
  out += close;
}

}  // namespace qor::xmlrpc
