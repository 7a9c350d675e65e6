// INI configuration files: read, every section resolved, written and read back. The text the
// program writes must read back to the same sections and values.
#include "config/ini_config_parser.hpp"
#include "config/ini_errors.hpp"
#include "fuzz_input.hpp"

#include <cstdlib>

namespace {

using qor::config::IniConfigError;
using qor::config::IniConfigParser;

// Each section's resolved items, or the error text where resolving fails.
std::vector<std::string> resolved(const IniConfigParser& parser) {
  std::vector<std::string> out;
  for (const auto& section : parser.sections()) {
    out.push_back("[" + section + "]");
    try {
      for (const auto& [key, value] : parser.get_config_items_by_section(section)) out.push_back(key + "=" + value);
    } catch (const IniConfigError& error) {
      out.push_back(std::string("error: ") + error.what());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IniConfigParser parser;
  try {
    parser.read_ini_string(qor::fuzz::as_text(data, size), "fuzz.ini");
  } catch (const IniConfigError&) {
    return 0;
  }
  const auto before = resolved(parser);
  for (const bool delimiter : {true, false}) {
    IniConfigParser again;
    again.read_ini_string(parser.write_string(delimiter), "written.ini");
    if (resolved(again) != before) std::abort();
  }
  return 0;
}
