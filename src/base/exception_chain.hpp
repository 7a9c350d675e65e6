#pragma once
// Exceptions keep their causes with std::throw_with_nested; these helpers walk such a chain.

#include <exception>
#include <string>
#include <vector>

namespace qor {

// The class name of the exception without namespaces ("UnexpectedStatus", "runtime_error").
std::string exception_type_name(const std::exception& error);

// The chain from the outermost exception to its first cause.
std::vector<std::exception_ptr> exception_chain(std::exception_ptr error);

// The message of an exception pointer ("unknown exception" for non-std exceptions).
std::string exception_message(std::exception_ptr error);

// "the trace": one line per level, outermost first, each "Type: message", causes introduced by
// "Caused by: ".
std::string describe_exception_chain(std::exception_ptr error);

// The first exception of type E in the chain, or nullptr. The pointer lives as long as the chain.
template <class E>
const E* find_in_chain(const std::vector<std::exception_ptr>& chain) {
  for (const auto& link : chain) {
    try {
      std::rethrow_exception(link);
    } catch (const E& found) {
      return &found;  // exception objects live on the heap while an exception_ptr refers to them
    } catch (...) {
    }
  }
  return nullptr;
}

}  // namespace qor
