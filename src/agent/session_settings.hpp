#pragma once
// The settings record a session runs with, built as the main frame builds it at Start: the
// command line, the environment, and the chosen section of the INI configuration file, merged
// into kc_settings and folded into the record, the server and TLS following the environment's
// host URL. The headless run builds everything from the command line here; the main frame
// reuses the pieces with the section the tester picked.

#include "config/agent_settings.hpp"
#include "config/ini_config_parser.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::agent {

// The settings cannot make a session: no server, or no single section that fits.
class SessionSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server as the session names it: of a URL, the host name in lower case followed by ":"
// and the port when the URL names one; a name without scheme is kept as given.
std::string server_name_of(std::string_view server_or_url);

// The section of the configuration that describes the environment: the one whose "env_id" is
// env_id; when several are, the one whose "host_url" names the server; with no env_id and a
// single section, that section. None when no section has the id, or the file has no sections
// (the environment variables may then supply everything). Throws SessionSettingsError when
// several sections fit and nothing tells them apart.
std::optional<std::string> find_environment_section(const config::IniConfigParser& ini,
                                                    const config::OptionalText& env_id,
                                                    const config::OptionalText& server);

// args with kc_settings folded in; "server" is the name of --server when one was given (on the
// command line or by QOR_HOST_URL), else of the host URL; "ssl" is off with --no-ssl, else
// follows the scheme ("https": on) of --server, or of the host URL when --server has none.
// Throws SessionSettingsError without a server.
config::AgentSettings session_settings(const config::AgentSettings& args, const config::KcSettings& kc_settings);

// The whole assembly for a session without a window: reads the INI file of args.config_file,
// picks the section, merges it with the environment and args. With a --token the client
// credentials and the token URL may be missing. Throws MissingAgentSettingException,
// SessionSettingsError (also for a file named with -f that is not there), or the INI file's errors.
config::AgentSettings headless_session_settings(const config::AgentSettings& args);

}  // namespace qor::agent
