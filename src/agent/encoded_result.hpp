#pragma once
// The JSON forms of the test tool's result maps in the replies to the server.

#include "base/json_text.hpp"
#include "base/xmlrpc_value.hpp"

#include <string>

namespace qor::agent {

// Turns, in place, every value under a member "RunDate" into its text (a date-time exactly as
// the tool sent it), descending into nested structs (not into arrays). The tool stamps its runs
// this way; any other date-time or binary keeps having no JSON form.
void cleanDictForJSON(xmlrpc::Struct& map);

// The encoded result: the map as one-line JSON with ", " and ": ", member order kept, non-ASCII
// as \u escapes, in URL-safe base64 with padding. Throws xmlrpc::NoJsonForm for a date-time or
// binary value anywhere inside.
std::string encode_result(const xmlrpc::Struct& map);

// The map as a JSON object (the capture reply carries it so). Throws xmlrpc::NoJsonForm like
// encode_result.
json::Json result_map_json(const xmlrpc::Struct& map);

}  // namespace qor::agent
