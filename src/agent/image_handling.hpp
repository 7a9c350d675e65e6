#pragma once
// The pictures named in the test tool's output: found on this machine's disk, sent with the reply
// under names that are unique on the server, and renamed to those names in the result map. The
// state lives as long as the session (a base class of it) and is used on the session thread only.

#include "base/json_text.hpp"
#include "base/xmlrpc_value.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::agent {

class ImageHandling {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The clock stamps the unique session names (the system clock when none is given); tests pass
  // a fixed one.
  explicit ImageHandling(Clock clock = {});

  // The folder of the current test-tool session (the argument of the last "StartSession").
  std::string sessionDirectory;
  // Its last path element, "_" and the local start time to the microsecond.
  std::string uniqueSessionName;
  // The number given to the next picture; never reset.
  std::int64_t uniqId = 0;

  // On a message {"cmd": "StartSession", "arg": folder}: notes the folder and a new unique session
  // name. Other messages are left alone. Throws json::Json::type_error when "arg" is not a text.
  void sessionLocationSetup(const json::Json& message);

  // The pictures named in resultDict["Output"]: {file name: {"fullpath", "uniquePath",
  // "contents" (base64)}}. A picture that cannot be found or read is logged and left out; never
  // throws for what the tool sent.
  json::Json imageFileProcess(const xmlrpc::Struct& resultDict);

  // The newest file named fileName below the session's "Results" folder, or "".
  std::string findLatestInSessionDirectory(const std::string& fileName) const;

  // Whether path lies inside directory (itself included), links resolved. False for an empty
  // directory or when no relative path can be formed.
  static bool is_subdir(const std::string& path, const std::string& directory);

  // The picture's name on the server: the unique session name, the path below the session folder
  // (or the file name alone for a picture elsewhere) and the counter before ".png". Advances uniqId.
  std::string constructUniquePathName(const std::string& fullPathAndName);

  // text with each picture path found between white space rewritten to its file name, and each
  // file name of images to its "uniquePath" (white space there written as "%20"). Throws
  // json::Json exceptions for an images map without texts under "uniquePath".
  static std::string replaceImageFileNames(const json::Json& images, const std::string& text);

  // The same for every text of resDict, in place, descending into nested structs; the names found
  // in a text are replaced in the later texts of the same struct as well.
  static void replaceImageFileNamesDict(const json::Json& images, xmlrpc::Struct& resDict);

 private:
  Clock clock_;
};

}  // namespace qor::agent
