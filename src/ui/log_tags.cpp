/*
 * Picks a line's style by testing it for fixed phrases and two patterns and returning at the first
 * hit, so the order of the tests is the order of precedence.
 */
#include "ui/log_tags.hpp"

#include "base/regex.hpp"

namespace qor::ui {
namespace {

bool has(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}

}  // namespace

LogTag tagLine(std::string_view line) {
  // Tried from the last rule to the first: the first hit is the one that would win.
  static const Regex tvf_output(R"(^\d{2}/\d{2}/\d{4},\s+\d{2}:\d{2}\:\d{2}\s)");
  static const Regex errno_text(R"(Errno\s)");
  if (tvf_output.match(line)) return LogTag::tvfOutput;
  if (has(line, "executing on tavDrive EndSession") || has(line, "executing on tavDrive StartSession"))
    return LogTag::endStartSession;
  if (has(line, "from server \"Server ping")) return LogTag::ping;
  // A line "Agent Stopped: ERROR" is thus agentStopped, not error.
  if (has(line, "Agent Stopped")) return LogTag::agentStopped;
  // The plain search comes first so that the pattern runs just on lines holding "Errno". "Errno 5"
  // passes, while "Errno:5" needs one of the words below to count as an error.
  if (has(line, "Errno") && errno_text.search(line)) return LogTag::error;
  if (has(line, "ERROR") || has(line, "Error")) return LogTag::error;
  if (has(line, "WARNING")) return LogTag::warning;
  if (has(line, "Starting Tavelorn Functional drive on port")) return LogTag::tVfStarted;
  if (has(line, "Tavelorn AI server connection made")) return LogTag::connectionMade;
  return LogTag::none;
}

std::string_view tag_name(LogTag tag) {
  switch (tag) {
    case LogTag::none: return "";
    case LogTag::connectionMade: return "connectionMade";
    case LogTag::tVfStarted: return "tVfStarted";
    case LogTag::warning: return "warning";
    case LogTag::error: return "error";
    case LogTag::agentStopped: return "agentStopped";
    case LogTag::endStartSession: return "endStartSession";
    case LogTag::ping: return "ping";
    case LogTag::tvfOutput: return "tvfOutput";
  }
  // The switch has no default, so a compiler can point out a tag it lacks; this answers for values
  // outside the enum.
  return "";
}

}  // namespace qor::ui
