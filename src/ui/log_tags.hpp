#pragma once
// The named styles of the log view and the rules that pick one for a line of the log.

#include <string_view>

namespace qor::ui {

enum class LogTag { none, connectionMade, tVfStarted, warning, error, agentStopped, endStartSession, ping, tvfOutput };

// The tag of one line: of the rules below, in this order, the last one that matches anywhere in
// the line (case-sensitive) decides:
//   "Tavelorn AI server connection made"            connectionMade
//   "Starting Tavelorn Functional drive on port"    tVfStarted
//   "WARNING"                                       warning
//   "Error", "ERROR", "Errno" and a blank           error
//   "Agent Stopped"                                 agentStopped
//   from server "Server ping                        ping
//   "executing on tavDrive (End|Start)Session"      endStartSession
//   a line beginning "dd/dd/dddd, hh:mm:ss "        tvfOutput (the test tool's own output)
LogTag tagLine(std::string_view line);

std::string_view tag_name(LogTag tag);

}  // namespace qor::ui
