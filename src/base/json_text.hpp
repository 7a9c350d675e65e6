#pragma once
// The four text forms of JSON that the wire and the files use. Member order is kept
// (ordered_json); invalid UTF-8 in texts is written as U+FFFD rather than failing. A value nested
// deeper than MAX_NESTING (base/nesting.hpp) is not written: the writers throw NestingTooDeep.

#include <nlohmann/json.hpp>

#include <string>

namespace qor::json {

using Json = nlohmann::ordered_json;

// {"a":1,"b":[true,null]}: no white space, texts as UTF-8 (stored records, request bodies).
std::string compact(const Json& value);

// Two-space indentation, ": " after names, "," at line ends, non-ASCII as \u escapes
// (messages re-serialised for the log).
std::string indented(const Json& value);

// The first max_bytes of indented(value), written no further than that: a log line shows no more,
// and a small message may render to a great deal of indentation.
std::string indented_prefix(const Json& value, std::size_t max_bytes);

// Two-space indentation, ":" without spaces, non-ASCII as \u escapes (messages sent to the server).
std::string indented_tight(const Json& value);

// indented_tight of the object with the members of overrides set on it, as object[name] = value
// for each of them would leave a copy: a member of the same name keeps its place and takes the
// overriding value, the others follow in their order. Both are objects.
std::string indented_tight_with(const Json& object, const Json& overrides);

// One line with ", " between members and ": " after names, non-ASCII as \u escapes with
// surrogate pairs beyond the basic plane (encoded results).
std::string spaced_ascii(const Json& value);

// A JSON string literal, quotes included.
std::string quote(std::string_view text, bool ensure_ascii);

// Pieces of the forms above, for writers of other values that must give the same text: a string
// literal, and a number with a fraction or an exponent (null when not finite).
void append_quoted(std::string& out, std::string_view text, bool ensure_ascii);
void append_real(std::string& out, double value);

}  // namespace qor::json
