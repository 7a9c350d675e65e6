#pragma once
// What a scanned suite's state allows and what the tester is told about it: the same buttons and
// message in the suite dialog and in the command line's status.

#include "suites/suite_records.hpp"

#include <string_view>

namespace qor::suites {

struct SuiteStateView {
  bool can_upload;
  bool can_download;
  Severity severity;
  std::string_view message;
};

SuiteStateView view_of(SuiteState state);

// "Local only", "Remote only", "Local out of date", "Changed locally", "Up to date": the state in
// a word or three, for tables and scripts.
std::string_view state_name(SuiteState state);

}  // namespace qor::suites
