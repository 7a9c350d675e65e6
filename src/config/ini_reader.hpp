#pragma once
// Reads the text of an INI configuration file into a document.

#include "config/ini_document.hpp"

#include <string>
#include <string_view>

namespace qor::config {

// Adds the sections and keys of text to document: sections already in the document are
// continued, keys already there are replaced; a section or key repeated within text is an
// error. Throws the IniConfigError family; document is then partly updated, so callers read
// into a copy. source names the file in messages.
void read_ini_text(IniDocument& document, std::string_view text, const std::string& source);

}  // namespace qor::config
