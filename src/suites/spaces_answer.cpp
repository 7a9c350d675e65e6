/*
 * Turns the status and body of a spaces reply into either name and id pairs or an error text. The
 * body is parsed before the status is looked at, so an error reply that is not JSON throws instead
 * of filling the error text. One unusable entry in a 200 reply fails the whole answer.
 */
#include "suites/spaces_answer.hpp"

#include "base/json_reader.hpp"

#include <algorithm>
#include <stdexcept>

namespace qor::suites {
namespace {

// The "detail" member of an error answer as Python's str() shows it.
std::string detail_text(const json::Json& body) {
  if (!body.is_object()) return "None";
  const auto found = body.find("detail");
  if (found == body.end() || found->is_null()) return "None";
  return found->is_string() ? found->get<std::string>() : json::compact(*found);
}

}  // namespace

SpacesAnswer read_spaces_answer(int status, std::string_view body_text) {
  const json::Json body = json::parse_bounded(body_text);
  SpacesAnswer answer;
  if (status != 200) {
    answer.error = "Error " + std::to_string(status) + ": " + detail_text(body);
    return answer;
  }
  if (!body.is_array()) throw std::runtime_error("the answer is not a list of spaces");
  for (const auto& space : body) {
    // The pointer refers into body, which outlives the loop, so nothing is copied until the pair
    // is stored.
    const auto text_member = [&](const char* key) -> const json::Json* {
      if (!space.is_object()) return nullptr;
      const auto found = space.find(key);
      return found != space.end() && found->is_string() ? &*found : nullptr;
    };
    const json::Json* name = text_member("name");
    const json::Json* id = text_member("id");
    if (!name || !id) throw std::runtime_error("a space of the answer has no text \"name\" and \"id\"");
    // Searched in the vector itself to keep the order: A=1, B=2, A=3 ends as A=3, B=2.
    auto known = std::find_if(answer.spaces.begin(), answer.spaces.end(),
                              [&](const auto& entry) { return entry.first == name->get_ref<const std::string&>(); });
    if (known == answer.spaces.end()) {
      answer.spaces.emplace_back(name->get<std::string>(), id->get<std::string>());
    } else {
      known->second = id->get<std::string>();
    }
  }
  return answer;
}

}  // namespace qor::suites
