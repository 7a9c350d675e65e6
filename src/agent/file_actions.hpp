#pragma once
// The file actions that the server sends: listings of scripts, CSV files and folder trees, and
// fetching, reading, saving and deleting files. Each takes the message's parameters and returns
// the result value of the action reply.
//
// Every path is opened through the session's FileRoots and then worked on through what was
// opened: one that leads outside them is refused with a warning naming it (the action's error
// reply, or no reply for the actions that have none), and a listed link that leads outside them
// is left out. Only regular files are read, written or deleted; writes and deletes never follow a
// link in the last component.
//
// Files are read with read_text_file (UTF-8, byte-order mark dropped, line ends as "\n", at most
// MAX_TEXT_FILE_BYTES each), and one answer holds at most MAX_ANSWER_BYTES as written for the
// wire: beyond it comes the action's error reply, or no reply. Names beginning with "." are never
// listed, nor anything inside a folder whose name does; listings come in the order the file
// system gives. Links to folders are not descended.

#include "agent/file_roots.hpp"
#include "base/json_text.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::agent {

// A file action that ends without a reply: a parameter missing or of the wrong type, a folder of
// a listing or of "fetchFile" outside the roots, a listed file that cannot be read as UTF-8
// text, no file for "fetchFile", or a "saveFile" whose folder cannot be made. The dispatcher lets
// it propagate like any failure of a handler.
struct FileActionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "path": a folder. One {"scriptFile", "contents", "hash"} per "*.script" file in the folder or
// below it, "scriptFile" relative with "/". A missing folder lists nothing; folders that cannot be
// opened are skipped.
json::Json listWendprose(const FileRoots& roots, const json::Json& path);

// "path": a list of folders. One {"csvFile", "contents", "hash"} per "*.csv" file directly in
// each folder, folders in the given order.
json::Json listCsv(const FileRoots& roots, const json::Json& path);

// "path": folders separated by "|", the last followed by a separator and a name that may hold
// "*", "?" and "[...]" sets. The text of the first regular file that matches, searching the folders
// in order (a wildcard does not match a leading "." unless the name begins with one). Throws
// FileActionError when nothing matches.
json::Json fetchFile(const FileRoots& roots, const json::Json& path);

// arg {"path"}: {"result": "success", "contents": text}, or {"result": "error"} when the file
// cannot be read as UTF-8 text.
json::Json readFile(const FileRoots& roots, const json::Json& arg);

// arg {"path", "content"}: creates the missing parent folders (throws FileActionError when that
// fails or the path has no folder part), then writes the content with a byte-order mark and
// platform line ends: {"result": "success"}, or {"result": "error"} when writing fails.
json::Json saveFile(const FileRoots& roots, const json::Json& arg);

// arg {"path"}: deletes the regular file (never a folder, a link or a special file):
// {"result": "success"} or {"result": "error"}.
json::Json delFile(const FileRoots& roots, const json::Json& arg);

// arg {"path"}: one {"path", "relpath", "type"} per file or folder at any depth below the folder,
// "relpath" relative with "/", "type" "file" for a regular file (or a link to one) and "dir"
// otherwise; {"result": "error"} when the folder or a folder below it cannot be listed.
json::Json listFiles(const FileRoots& roots, const json::Json& arg);

// The result value of the file action named action, taking "path" or "arg" from the message;
// nullopt when action is not a file action. Throws what the action throws.
std::optional<json::Json> run_file_action(const FileRoots& roots, std::string_view action, const json::Json& message);

// The text of the file name in folder, for the "scriptFile" command. Throws FileActionError when
// it leads outside the roots, and TextFileError when it cannot be read.
std::string read_script_file(const FileRoots& roots, const std::string& folder, const std::string& name);

}  // namespace qor::agent
