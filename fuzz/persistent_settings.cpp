// The persistent settings file: any bytes are either a settings map, a valid object that is not
// one, or the format error; a map that was read writes back to bytes that read the same.
#include "config/persistent_settings_codec.hpp"
#include "fuzz_input.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::config;
  std::optional<StoredSettings> stored;
  try {
    stored = decode_settings_map(qor::fuzz::as_text(data, size));
  } catch (const PersistentSettingsFormatError&) {
    return 0;
  }
  if (!stored) return 0;
  const std::vector<std::pair<std::string, std::string>> entries(stored->begin(), stored->end());
  if (decode_settings_map(encode_settings_map(entries)) != stored) std::abort();
  return 0;
}
