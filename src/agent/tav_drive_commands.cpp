// The server's test-tool commands, their result pairs and the text forms of the tool's answers.
#include "agent/tav_drive_starter.hpp"

#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

namespace qor::agent {

using xmlrpc::Array;
using xmlrpc::Struct;
using xmlrpc::Value;

namespace {

// connected_systems reads the list this script returns from the "ReturnValue" of the answer.
constexpr const char* HOST_LIST_SCRIPT = "put the AllConnectionInfo into HostList\nreturn HostList";

const Struct& as_argument_object(const Value& arg, std::string_view cmd) {
  if (!arg.is_struct()) {
    throw TavDriveError("the argument of " + std::string(cmd) + " is not an object but " +
                        std::string(xmlrpc::kind_name(arg.kind())));
  }
  return arg.as_struct();
}

// run_command calls this before it moves the struct out of the answer, so an answer of another
// kind ends in an error that names its kind.
const Struct& answer_struct(const Value& answer) {
  if (!answer.is_struct()) {
    throw TavDriveError("the tool answered a " + std::string(xmlrpc::kind_name(answer.kind())) +
                        " instead of a struct");
  }
  return answer.as_struct();
}

// "rectangle" numbers as whole, non-negative pixel counts.
std::int64_t pixel_count(const Value& number) {
  double value = 0;
  if (number.is_int()) {
    value = static_cast<double>(number.as_int());
  } else if (number.is_double()) {
    // Drops the fraction before the range check: 1079.9 becomes 1079, and -0.5 becomes zero and
    // passes.
    value = std::trunc(number.as_double());
  } else {
    throw xmlrpc::TypeError("a rectangle size is a " + std::string(xmlrpc::kind_name(number.kind())));
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The cast below then has a value that fits.
  if (!(value >= 0 && value <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    throw xmlrpc::TypeError("a rectangle size of " + xmlrpc::to_text(number));
  }
  return static_cast<std::int64_t>(value);
}

// The screen picture of the first element of a "GetScreen" answer.
Struct screen_picture(const Value& answer, const std::string& sut_name) {
  // An answer that lacks a part or has another type there throws; get_screen_command catches that
  // and reports an empty picture.
  const auto& first = answer.as_array().at(0).as_struct();
  const auto& data = first.at("data").as_binary();
  const auto& rectangle = first.at("rectangle").as_array();
  if (rectangle.size() != 4)
    throw xmlrpc::TypeError("a rectangle has " + std::to_string(rectangle.size()) + " numbers");
  // The last two numbers of the rectangle are the size: [0, 0, 1920, 1080] gives width 1920 and
  // height 1080.
  return Struct{{"sutName", sut_name},
                {"data", data},
                {"width", pixel_count(rectangle[2])},
                {"height", pixel_count(rectangle[3])}};
}

}  // namespace

TavDriveResult TavDriveStarter::send(const std::string& cmd, const json::Json& arg) {
  // The conversion runs before the other overload's try block, so an exception from it reaches the
  // caller instead of becoming a failure result.
  return send(cmd, xmlrpc::from_json(arg));
}

TavDriveResult TavDriveStarter::send(const std::string& cmd, const Value& arg) {
  const auto logger = log::get();
  try {
    logger->info("Executing on TVF: {0}({1})", cmd, xmlrpc::to_text(arg));
    TavDriveResult result = run_command(cmd, arg);
    if (const Value* output = result.result_map.find("Output")) logger->info("{}", xmlrpc::to_text(*output));
    return result;
  } catch (...) {
    // Whatever run_command throws ends here as a result of the same form as a success, so callers
    // find the error under "Output" and "Result".
    const std::string error = exception_message(std::current_exception());
    log::with_trace(*logger, log::Level::err, "Call to TVF failed: " + error);
    return failure_result(error);
  }
}

TavDriveResult TavDriveStarter::run_command(const std::string& cmd, const Value& arg) {
  if (cmd == "execute") {
    Value answer = execute(arg);
    // The text is formed first because the next line moves the struct out of the answer.
    auto text = stringFromResponse(answer_struct(answer));
    return {std::move(text), std::move(answer.as_struct())};
  }
  if (cmd == "script") {
    const auto& object = as_argument_object(arg, cmd);
    // The script gets a session of its own: an earlier one is closed, a new one is started on
    // "path", or on an empty text without it, and closed again after the script.
    forceCloseSession(arg);
    const Value* path = object.find("path");
    start_session(path ? *path : Value(""));
    Value answer = execute(object.at("script"));
    // Comes before the answer is checked, so an answer of the wrong kind does not leave the
    // session open.
    forceCloseSession(arg);
    auto text = stringFromResponse(answer_struct(answer));
    return {std::move(text), std::move(answer.as_struct())};
  }
  if (cmd == "ExecuteWithTimeout") {
    std::string bytes;
    if (arg.is_binary()) {
      bytes = arg.as_binary().bytes;
    } else if (arg.is_string()) {
      bytes = arg.as_string();
    } else {
      throw TavDriveError("the script of ExecuteWithTimeout is a " + std::string(xmlrpc::kind_name(arg.kind())));
    }
    Value answer = execute_with_timeout(defaultTimeout, std::move(bytes));
    auto text = stringFromResponse(answer_struct(answer));
    return {std::move(text), std::move(answer.as_struct())};
  }
  if (cmd == "Update") {
    Value answer = update(defaultTimeout);
    auto text = stringFromResponse(answer_struct(answer));
    return {std::move(text), std::move(answer.as_struct())};
  }
  if (cmd == "CaptureImage") return capture_image_command(arg);
  if (cmd == "GetScreen") return get_screen_command(arg);
  if (cmd == "StartSession") {
    if (!arg.is_string()) throw TavDriveError("the path of StartSession is not a text");
    // Both separators are accepted: "suites\a" first becomes "suites/a", then takes the separator
    // of the platform. Without the replacement, a backslash would be part of a file name outside
    // Windows.
    const auto native = path_utf8::from_utf8(text::replace_all(arg.as_string(), "\\", "/")).make_preferred();
    const std::string path = path_utf8::to_utf8(native);
    std::error_code ec;
    // A check that fails, for example for lack of access, gives false here and is reported as a
    // path that does not exist.
    if (!std::filesystem::exists(native, ec)) {
      throw TavDriveError("Unable to StartSession: path " + path + " does not exist");
    }
    return {start_session(path), {}};
  }
  // The argument is not used; an empty text goes to end_session in its place.
  if (cmd == "EndSession") return {end_session(""), {}};
  // An unknown command is logged and gives an empty result, not the failure result that an
  // exception would give.
  log::get()->error("Command {0} not recognised", cmd);
  return {"", {}};
}

Array TavDriveStarter::connected_systems() {
  // Runs a script, so a session must have been started; single_connected_system does that just
  // before the call.
  const Value answer = execute(HOST_LIST_SCRIPT);
  const Value* hosts = answer_struct(answer).find("ReturnValue");
  if (!hosts || !hosts->is_array()) throw TavDriveError("the host list has no ReturnValue list");
  Array connected;
  for (const auto& host : hosts->as_array()) {
    const Value* status = host.is_struct() ? host.as_struct().find("Status") : nullptr;
    // Entries that are not structs, or whose "Status" is missing or not exactly the text
    // "Connected", are passed over.
    if (status && *status == Value("Connected")) connected.push_back(host);
  }
  return connected;
}

// Starts a fresh session and leaves it open when it returns a name, so the caller must end it.
// With no connected system, or with two or more, it ends the session itself and returns nothing.
std::optional<std::string> TavDriveStarter::single_connected_system(const Value& arg, const Value& path) {
  forceCloseSession(arg);
  start_session(path);
  const Array connected = connected_systems();
  if (connected.size() != 1) {
    end_session(path);
    return std::nullopt;
  }
  return xmlrpc::to_text(connected.front().as_struct().at("Name"));
}

TavDriveResult TavDriveStarter::capture_image_command(const Value& arg) {
  const auto& object = as_argument_object(arg, "CaptureImage");
  const Value& path = object.at("path");
  log::get()->debug("Capture Image for path={0}", xmlrpc::to_text(path));
  const auto name = single_connected_system(arg, path);
  if (!name) return {"", {}};
  execute("connect \"" + *name + "\"");
  // A copy, because the argument is const and may need a name added. Choosing the name here,
  // before the capture, lets the output text below state it.
  Struct request = object;
  if (!request.contains("imageName")) request.set("imageName", uuid::uuid4() + ".png");
  const std::string image_name = xmlrpc::to_text(request.at("imageName"));
  Value answer = capture_image(request);
  end_session(path);
  // The answer is copied into the map first and moved out in the next line; the other order would
  // put a moved-from value into "Result".
  Struct map{{"Output", "Image captured " + image_name + "."}, {"Result", answer}};
  return {std::move(answer), std::move(map)};
}

TavDriveResult TavDriveStarter::get_screen_command(const Value& arg) {
  const auto& object = as_argument_object(arg, "GetScreen");
  const Value& path = object.at("path");
  const auto logger = log::get();
  logger->debug("GetScreen path={0}", xmlrpc::to_text(path));
  const auto found = single_connected_system(arg, path);
  if (!found) return {"", {}};
  const std::string& name = *found;
  logger->debug("Hosts={0}", name);
  execute("connect \"" + name + "\"");
  Value answer = get_screen(arg);
  // The session ends before the picture is unpacked, so a malformed answer does not leave it open.
  end_session(path);
  try {
    // Reads the answer before it is moved, so when this throws, the handler can still log and
    // return the whole answer.
    Struct picture = screen_picture(answer, name);
    return {std::move(answer), Struct{{"Output", "SUT " + name + " screen captured."}, {"Result", std::move(picture)}}};
  } catch (const std::exception& e) {
    logger->error("Error receiving data: {}, {}", xmlrpc::to_text(answer), e.what());
    // Keeps the members of a real picture, with a size of 0 x 0 that encode_rgb_png refuses with a
    // ScreenPictureError.
    Struct empty{{"sutName", name}, {"data", ""}, {"width", 0}, {"height", 0}};
    return {std::move(answer), Struct{{"Output", "Error capturing image"}, {"Result", std::move(empty)}}};
  }
}

// ---- text forms ----

std::string TavDriveStarter::stringFromResponse(const Struct& map) {
  std::string out;
  const auto append_member = [&out](std::string_view name, const Value& value) {
    // The separator follows the value, so the finished text ends in ", " unless the map is empty
    // or ends with an empty "Result" struct.
    out += name;
    out += '=';
    xmlrpc::append_text(out, value);
    out += ", ";
  };
  for (const auto& [name, value] : map) {
    if (name == "Output") {
      out += "Output=";
      out += filterTavelornFunctionalOutput(xmlrpc::to_text(value));
      out += ", ";
    } else if (name == "Result" && value.is_struct()) {
      // The members of the inner struct are written straight after "Result=", one level deep and
      // without brackets: a Status of Failure gives "Result=Status=Failure, ".
      out += "Result=";
      for (const auto& [inner_name, inner_value] : value.as_struct()) append_member(inner_name, inner_value);
    } else {
      append_member(name, value);
    }
  }
  return out;
}

std::string TavDriveStarter::filterTavelornFunctionalOutput(std::string_view output) {
  std::string out;
  bool first = true;
  // Lines that begin with ">>>" or "<<<" are dropped whole, and other lines lose their angle
  // brackets: ">>>a\nx<b>\n<<<" gives "xb".
  for (std::size_t start = 0;;) {
    const std::size_t end = output.find('\n', start);
    const std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.starts_with(">>>") && !line.starts_with("<<<")) {
      if (!first) out += '\n';
      // Tracks kept lines rather than testing whether out is empty, so an empty first line still
      // gets its line break: "\na" stays "\na".
      first = false;
      for (const char c : line) {
        if (c != '<' && c != '>') out += c;
      }
    }
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

TavDriveResult TavDriveStarter::failure_result(std::string_view error_text) {
  // Removes the angle brackets from the error, as the output filter does for kept lines: "<Fault
  // 1>" becomes "Fault 1". The counts below are texts, not numbers.
  const std::string error = text::remove_chars(error_text, "<>");
  const std::string result = "Status=Failure, Errors=1.0, Successes=0.0, faultString=" + error;
  Struct details{{"Status", "Failure"}, {"Errors", "1.0"}, {"Successes", "0.0"}, {"faultString", error}};
  return {result, Struct{{"Output", error}, {"Result", std::move(details)}}};
}

}  // namespace qor::agent
