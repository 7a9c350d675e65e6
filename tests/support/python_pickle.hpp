// Settings files as Python's pickle writes and reads them: the oracle for the settings codec.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>

namespace qor::test {

// Writes a map with Python's pickle of the given protocol, as earlier versions of the program
// did (protocol 2 keeps every text in the memo and writes a repeated one as a reference).
void python_write(const std::filesystem::path& file, const nlohmann::ordered_json& map, int protocol = 4);

// The (key, value) pairs of a pickled map, in its order, as Python reads them.
nlohmann::ordered_json python_read(const std::filesystem::path& file);

}  // namespace qor::test
