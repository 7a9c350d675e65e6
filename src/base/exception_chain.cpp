/*
 * Walks nested exceptions from the outermost to the first cause and turns them into text.
 * exception_chain collects one pointer per level, and describe_exception_chain rethrows each link
 * to read its type and message. Type names are demangled, freed of the standard library's nesting
 * wrapper, then cut to the class's own name.
 */
#include "base/exception_chain.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace qor {
namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// "std::_Nested_exception<qor::iam::IamException>" -> "qor::iam::IamException"
std::string_view unwrap_nested(std::string_view name) {
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  while (name.starts_with(wrapper) && name.ends_with('>')) {
    name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
  }
  return name;
}

std::string_view strip_namespaces(std::string_view name) {
  // The last "::" outside template brackets starts the class's own name.
  int depth = 0;
  std::size_t start = 0;
  // Writing i + 1 < size keeps name[i + 1] in range and handles an empty name. For "a::B<c::D>"
  // start becomes 3; the inner "::" sits at depth 1 and is ignored, giving "B<c::D>".
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

}  // namespace

std::string exception_type_name(const std::exception& error) {
  const std::string full = demangle(typeid(error).name());
  // The helpers return views into full, so the result is copied before full goes away.
  return std::string(strip_namespaces(unwrap_nested(full)));
}

std::vector<std::exception_ptr> exception_chain(std::exception_ptr error) {
  std::vector<std::exception_ptr> chain;
  while (error) {
    chain.push_back(error);
    std::exception_ptr next;
    try {
      std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
      // nested_ptr() is null if no exception was being handled when the nested one was made; that
      // ends the loop.
      next = nested.nested_ptr();
    } catch (...) {
    }
    error = next;
  }
  return chain;
}

// The pointer must not be null: std::rethrow_exception requires an exception to throw.
std::string exception_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string describe_exception_chain(std::exception_ptr error) {
  std::string trace;
  bool first = true;
  for (const auto& link : exception_chain(error)) {
    if (!first) trace += "\nCaused by: ";
    first = false;
    try {
      std::rethrow_exception(link);
    } catch (const std::exception& e) {
      trace += exception_type_name(e);
      trace += ": ";
      trace += e.what();
    } catch (...) {
      trace += "unknown exception";
    }
  }
  return trace;
}

}  // namespace qor
