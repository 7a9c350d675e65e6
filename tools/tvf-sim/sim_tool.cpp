/*
 * Answers drive commands the way the test tool would, with made-up results but real files.
 * handle() checks the arguments and passes each command on under one lock. The commands share the
 * session folder, the connected system and a run counter: StartSession sets the folder that
 * execute writes its runs into, and a "connect" line in a script has to succeed before
 * CaptureImage or GetScreen will answer. Problems are thrown as Fault, which the server turns into
 * a fault answer.
 */
#include "sim_tool.hpp"

#include "base/text.hpp"

#include <png.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace tvfsim {

using qor::xmlrpc::Array;
using qor::xmlrpc::DateTime;
using qor::xmlrpc::Fault;
using qor::xmlrpc::Struct;
using qor::xmlrpc::Value;

namespace {

// Compared with the whole script, so any difference in blanks or line ends makes it an ordinary
// script.
constexpr const char* HOST_LIST_SCRIPT = "put the AllConnectionInfo into HostList\nreturn HostList";

// localtime_r() fills a local struct; localtime() would share one between the connection threads.
std::string time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// Trims, then removes one pair of equal quotes: "Hello" in quotes becomes Hello. A single quote
// character alone is kept, thanks to the size check.
std::string unquote(std::string_view text) {
  text = qor::text::trim(text);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

Struct success() {
  return Struct{{"Status", "Success"}, {"Errors", 0.0}, {"Successes", 1.0}};
}

}  // namespace

// The lock keeps lines from different connections whole. The flush is needed because output to a
// pipe is buffered and would be lost when the process ends by _Exit() or SIGKILL.
void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string stamp() {
  return time_text("%m/%d/%Y, %H:%M:%S ");
}

// Three bytes per pixel, row by row without padding: 4 x 3 gives 36 bytes. The pixel at x=3, y=2
// is 150, 100, 128; from x=6 the value wraps, 300 becoming 44. The pattern is fixed, so a test can
// predict it.
std::string screen_bytes(int width, int height) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bytes += static_cast<char>((x * 50) & 0xff);
      bytes += static_cast<char>((y * 50) & 0xff);
      bytes += static_cast<char>(0x80);
    }
  }
  return bytes;
}

void write_png(const std::filesystem::path& file, int width, int height) {
  const std::string pixels = screen_bytes(width, height);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::filesystem::create_directories(file.parent_path());
  // A row stride of 0 tells libpng that the rows are packed tightly, which is how screen_bytes()
  // lays them out.
  if (!png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr)) {
    throw Fault(3, "Unable to write " + file.string() + ": " + image.message);
  }
}

Value DriveTool::handle(const std::string& method, const Array& params, const Settings& settings) {
  // Held for the whole command, so commands from several connections run one after another and
  // never see half-changed state.
  std::lock_guard lock(mutex_);
  auto text_param = [&](std::size_t index) -> std::string {
    if (params.size() <= index || !params[index].is_string()) {
      // The index counts from 0, the message from 1.
      throw Fault(1, "<class 'TypeError'>:" + method + " expects a text as argument " + std::to_string(index + 1));
    }
    return params[index].as_string();
  };
  if (method == "StartSession") return start_session(params);
  if (method == "EndSession") return end_session();
  if (method == "execute") return execute(text_param(0), settings);
  if (method == "ExecuteWithTimeout") {
    if (params.size() != 2 || !params[0].is_int() || !params[1].is_binary()) {
      throw Fault(1, "<class 'TypeError'>:ExecuteWithTimeout expects a time-out and a base64 script");
    }
    return execute(params[1].as_binary().bytes, settings);
  }
  if (method == "Update") return Struct{{"Output", "Update done"}, {"Result", success()}};
  if (method == "CaptureImage") return capture_image(params, settings);
  if (method == "GetScreen") return get_screen(settings);
  throw Fault(1, "<class 'Exception'>:method \"" + method + "\" is not supported");
}

Value DriveTool::start_session(const Array& params) {
  // A missing or non-text argument opens a session without a folder. A folder that doesn't exist
  // throws before anything is changed, so the earlier session stays open.
  const std::string folder = params.empty() || !params[0].is_string() ? "" : params[0].as_string();
  if (!folder.empty() && !std::filesystem::is_directory(folder)) {
    throw Fault(2, "<SessionError> The folder " + folder + " does not exist");
  }
  session_ = folder;
  connected_.clear();
  say(stamp() + "Session started in " + (folder.empty() ? "(no folder)" : folder));
  return "Session started";
}

Value DriveTool::end_session() {
  if (!session_) return "No session open";
  session_.reset();
  say(stamp() + "Session ended");
  return "Session ended";
}

Value DriveTool::execute(const std::string& script, const Settings& settings) {
  // Only lists the configured hosts: no run folder is made and the run counter stays as it is.
  if (script == HOST_LIST_SCRIPT) {
    Array hosts;
    for (const auto& [name, status] : settings.hosts) hosts.push_back(Struct{{"Name", name}, {"Status", status}});
    return Struct{{"Output", ""}, {"Result", success()}, {"ReturnValue", hosts}};
  }
  std::vector<std::string> output;
  std::optional<Value> returned;
  // Each line is echoed, but only "connect", "put" and "return" have an effect; other lines pass
  // without an error.
  for (const auto& line : qor::text::split(script, "\n")) {
    output.push_back(">>> " + line);
    if (line.starts_with("connect ")) {
      const std::string name = unquote(line.substr(8));
      bool known = false;
      // The host must be listed and also "Connected". With the default hosts "connect SUT1" works,
      // while "connect Spare" faults because its status is "Available".
      for (const auto& [host, status] : settings.hosts) known = known || (host == name && status == "Connected");
      if (!known) throw Fault(4, "<ConnectionError> No connected system named " + name);
      connected_ = name;
      output.push_back("Connected to " + name);
    } else if (line.starts_with("put ")) {
      output.push_back(unquote(line.substr(4)));
    } else if (line.starts_with("return ")) {
      // Doesn't end the script: later lines still run, and the last "return" decides the value,
      // which is always a text.
      returned = unquote(line.substr(7));
    }
  }
  Struct result = success();
  result.set("Duration", 0.25);
  result.set("RunDate", DateTime{time_text("%Y%m%dT%H:%M:%S")});
  std::optional<std::filesystem::path> run_folder;
  // Needs a session with a folder; otherwise the script runs without leaving files. The counter
  // isn't reset by a new session, so run folders keep rising from "Run 1" while the process lives.
  if (session_ && !session_->empty()) {
    run_folder = *session_ / "Results" / ("Run " + std::to_string(++runs_));
    std::filesystem::create_directories(*run_folder);
    result.set("LogFile", (*run_folder / "LogFile.txt").string());
  }
  for (const auto& picture : settings.screenshots) {
    // The picture is named in the output even when there is no run folder to write it to.
    if (run_folder) write_png(*run_folder / picture, settings.screen_width, settings.screen_height);
    output.push_back(stamp() + "Log  " + picture);
  }
  output.push_back("<<< Result: Success");
  const std::string text = qor::text::join(output, "\n");
  // The temporary stream closes the log here, so the file is complete before the client learns its
  // path.
  if (run_folder) std::ofstream(*run_folder / "LogFile.txt") << text << "\n";
  Struct answer{{"Output", text}, {"Result", result}};
  // ReturnValue is left out altogether when the script has no "return" line.
  if (returned) answer.set("ReturnValue", *returned);
  return answer;
}

Value DriveTool::capture_image(const Array& params, const Settings& settings) {
  if (params.size() != 1 || !params[0].is_struct()) throw Fault(1, "<class 'TypeError'>:CaptureImage expects a struct");
  const auto& arg = params[0].as_struct();
  const Value* path = arg.find("path");
  const Value* name = arg.find("imageName");
  if (!path || !path->is_string() || !name || !name->is_string()) {
    throw Fault(1, "<class 'KeyError'>:CaptureImage needs a path and an imageName");
  }
  if (connected_.empty()) throw Fault(5, "<ConnectionError> No system connected");
  // Image "a.png" with path "/s" is written to /s/Results/a.png; write_png() creates the folder
  // when needed.
  const auto file = std::filesystem::path(path->as_string()) / "Results" / name->as_string();
  write_png(file, settings.screen_width, settings.screen_height);
  say(stamp() + "Captured " + file.string());
  return Struct{{"ImagePath", file.string()}, {"Width", settings.screen_width}, {"Height", settings.screen_height}};
}

Value DriveTool::get_screen(const Settings& settings) {
  if (connected_.empty()) throw Fault(5, "<ConnectionError> No system connected");
  const int w = settings.screen_width;
  const int h = settings.screen_height;
  // Sends raw RGB bytes, not a PNG; the client needs the rectangle to know the row length. By
  // default it is 0, 0, 4, 3 with 36 bytes of data.
  return Array{Struct{{"data", qor::xmlrpc::Binary{screen_bytes(w, h)}}, {"rectangle", Array{0, 0, w, h}}}};
}

}  // namespace tvfsim
