/*
 * Turns a suite's state into fixed values: the allowed transfers, a severity and a text. Neither
 * function keeps state or allocates, and the returned views point at string literals, so they stay
 * valid for the whole run.
 */
#include "suites/suite_state_view.hpp"

namespace qor::suites {

SuiteStateView view_of(SuiteState state) {
  // There is no default label, so a compiler that checks enum switches can report a state without
  // a case. UP_TO_DATE leaves the switch and takes the return below it.
  switch (state) {
    case SuiteState::REMOTE_ONLY:
      return {false, true, Severity::INFO,
              "The selected remote suite does not exist locally. Press download to fetch the suite from the remote "
              "server"};
    case SuiteState::LOCAL_ONLY:
      return {true, false, Severity::INFO,
              "This suite is not currently uploaded in QOR Internal Storage, but it may be loaded already via a Git "
              "Connection (git suites not displayed here).\nWe only accept a suite from either internal storage or a "
              "Git Connection. Please set up a Git Connection if you are using git or upload this suite to QOR "
              "internal storage."};
    // Upload stays off until the newer version has been fetched; this is the one state shown as a
    // warning.
    case SuiteState::LOCAL_OUT_OF_DATE:
      return {false, true, Severity::WARN,
              "There is a more recent version of this suite on the server. You must download the latest version "
              "before you are allowed to upload changes. Press download to fetch the latest version."};
    // The only state that allows both directions.
    case SuiteState::REMOTE_OUT_OF_DATE:
      return {true, true, Severity::INFO,
              "The selected local suite has been changed. Press upload to upload your changes to the remote server"};
    case SuiteState::UP_TO_DATE: break;
  }
  return {false, false, Severity::INFO, "The selected local suite is up to date with the remote version."};
}

std::string_view state_name(SuiteState state) {
  switch (state) {
    case SuiteState::LOCAL_ONLY: return "Local only";
    case SuiteState::REMOTE_ONLY: return "Remote only";
    case SuiteState::LOCAL_OUT_OF_DATE: return "Local out of date";
    case SuiteState::REMOTE_OUT_OF_DATE: return "Changed locally";
    case SuiteState::UP_TO_DATE: break;
  }
  return "Up to date";
}

}  // namespace qor::suites
