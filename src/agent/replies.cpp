/*
 * Builds the JSON replies that answer a server message, copying the echoed values out of that
 * message and moving the result in. Required keys are read through member and text_member, which
 * turn a missing key or a wrong type into MessageError, while optional ones go through
 * find_member. empty_general_reply and action_reply choose a shape by the presence of "deferred"
 * and leave the layout to keyed_reply, which looks for that key again.
 */
#include "agent/replies.hpp"

#include <fmt/format.h>

namespace qor::agent {
namespace {

// The pointer leads into object, so it holds while object lives unchanged. A key whose value is
// null is still found, so a message with "deferred": null counts as deferred.
const json::Json* find_member(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

json::Json message_ident(const json::Json& message) {
  const json::Json* ident = find_member(message, "tavDriveMsgIdent");
  return ident ? *ident : json::Json(0);
}

const json::Json& member(const json::Json& object, std::string_view key) {
  // Checked apart from the lookup, because find_member gives nullptr both for a non-object and for
  // a missing key.
  if (!object.is_object()) throw MessageError(fmt::format("Expected an object holding \"{}\", got {}", key, object.type_name()));
  const json::Json* found = find_member(object, key);
  if (!found) throw MessageError(fmt::format("The message has no \"{}\"", key));
  return *found;
}

std::string text_member(const json::Json& object, std::string_view key) {
  const json::Json& value = member(object, key);
  if (!value.is_string()) throw MessageError(fmt::format("\"{}\" is not a text but {}", key, value.type_name()));
  return value.get<std::string>();
}

std::size_t json_length(const json::Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  if (value.is_array() || value.is_object()) return value.size();
  throw MessageError(fmt::format("A value of type {} has no length", value.type_name()));
}

json::Json keyed_reply(const json::Json& message, std::string_view key, json::Json value) {
  json::Json reply = json::Json::object();
  if (const json::Json* deferred = find_member(message, "deferred")) {
    reply["deferred"] = *deferred;
    reply["tavDriveMsgIdent"] = message_ident(message);
    reply[std::string(key)] = std::move(value);
  } else {
    reply[std::string(key)] = std::move(value);
    reply["tavDriveMsgIdent"] = message_ident(message);
  }
  return reply;
}

json::Json general_reply(const json::Json& message, std::string encoded_result, json::Json images) {
  json::Json reply = json::Json::object();
  reply["msg"] = std::move(encoded_result);
  reply["tavDriveMsgIdent"] = message_ident(message);
  reply["images"] = std::move(images);
  return reply;
}

json::Json empty_general_reply(const json::Json& message, json::Json empty_result) {
  if (find_member(message, "deferred")) return keyed_reply(message, "msg", std::move(empty_result));
  return keyed_reply(message, "msg", "No data here");
}

std::optional<json::Json> action_reply(const json::Json& message, json::Json value) {
  if (find_member(message, "deferred")) return keyed_reply(message, "results", std::move(value));
  // Reached without "deferred" alone: [] or "" gives no reply, while a number or null makes
  // json_length throw. A deferred message takes such values as they are.
  if (json_length(value) == 0) return std::nullopt;
  return keyed_reply(message, "msg", std::move(value));
}

}  // namespace qor::agent
