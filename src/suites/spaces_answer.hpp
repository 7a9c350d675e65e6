#pragma once
// The server's answer to the list of spaces, read as the login frame needs it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::suites {

struct SpacesAnswer {
  // Name -> id in the server's order; a repeated name keeps its first place and takes the
  // later id.
  std::vector<std::pair<std::string, std::string>> spaces;
  // For a status other than 200: "Error {status}: {detail}" ("None" without a detail).
  std::string error;
};

// Throws nlohmann's parse_error for a body that is not JSON or nests arrays and objects deeper
// than MAX_NESTING (out_of_range for a number beyond any double), and std::runtime_error for a
// 200 answer that is not a list of objects with the texts "name" and "id".
SpacesAnswer read_spaces_answer(int status, std::string_view body);

}  // namespace qor::suites
