#include "agent/encoded_result.hpp"

#include "base/base64.hpp"

namespace qor::agent {

void cleanDictForJSON(xmlrpc::Struct& map) {
  for (auto& [name, value] : map) {
    if (name == "RunDate") {
      value = xmlrpc::to_text(value);
    } else if (value.is_struct()) {
      cleanDictForJSON(value.as_struct());
    }
  }
}

json::Json result_map_json(const xmlrpc::Struct& map) {
  // Member by member, so that the map is not copied into a Value first.
  json::Json object = json::Json::object();
  for (const auto& [name, value] : map) object[name] = xmlrpc::to_json(value);
  return object;
}

std::string encode_result(const xmlrpc::Struct& map) {
  return base64::encode_urlsafe(xmlrpc::spaced_ascii_json(map));
}

}  // namespace qor::agent
