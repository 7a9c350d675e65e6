/*
 * Copies identity settings onto the fields of the same name and leaves fields alone whose key is
 * absent, so repeated calls work as layers: a later map overrides an earlier one key by key.
 */
#include "config/agent_settings.hpp"

namespace qor::config {

void AgentSettings::apply_kc_settings(const KcSettings& kc_settings) {
  // The pointers lead into this object and are used only during the call. env_name has no row, as
  // it is a plain string and not an optional one.
  const std::pair<std::string_view, OptionalText*> fields[] = {{"host_url", &host_url},
                                                               {"token_url", &token_url},
                                                               {"tvf_client_id", &tvf_client_id},
                                                               {"tvf_client_secret", &tvf_client_secret},
                                                               {"env_id", &env_id},
                                                               {"certificate", &certificate},
                                                               {"verify_ssl", &verify_ssl},
                                                               {"allowed_roots", &allowed_roots}};
  for (const auto& [key, field] : fields) {
    if (auto found = kc_settings.find(key); found != kc_settings.end()) *field = found->second;
  }
  if (auto found = kc_settings.find("env_name"); found != kc_settings.end()) env_name = found->second.value_or("");
}

}  // namespace qor::config
