#pragma once
// Errors of the INI configuration file: syntax errors when a file is read, bad references when
// a value is read, bad values when one is set, unknown sections.

#include <stdexcept>
#include <string>

namespace qor::config {

class IniConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A section header appears twice in one file.
struct DuplicateSectionError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// A key appears twice in one section of one file.
struct DuplicateOptionError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// A key line before the first section header.
struct MissingSectionHeaderError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// Lines that are neither section headers, key lines, continuations nor comments.
struct ParsingError : IniConfigError {
  using IniConfigError::IniConfigError;
};
struct NoSectionError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// A lone "$" or a malformed "${...}" in a value, when it is read or set.
struct InterpolationSyntaxError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// A "${...}" reference to an unknown key or section.
struct InterpolationMissingOptionError : IniConfigError {
  using IniConfigError::IniConfigError;
};
// References nested too deeply (a value that refers to itself, directly or not).
struct InterpolationDepthError : IniConfigError {
  using IniConfigError::IniConfigError;
};

}  // namespace qor::config
