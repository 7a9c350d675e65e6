// The proxy variables of the environment: the text before the first "----" line is a proxy URL,
// the next part a no_proxy list, each line after the second marker a host to check against it.
// A URL that parses names a proxy whose shown form parses back to the same proxy.
#include "fuzz_input.hpp"
#include "utils/proxy.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::utils;
  const auto parts = qor::fuzz::split_parts(qor::fuzz::as_text(data, size));
  try {
    Proxy proxy = parse_proxy_url(parts.front());
    proxy.user.reset();
    proxy.password.reset();
    if (!(parse_proxy_url(proxy.shown()) == proxy)) std::abort();
  } catch (const ProxyError&) {
  }
  (void)masked_proxy_url(parts.front());
  if (parts.size() < 2) return 0;
  const std::string_view list = parts[1];
  for (std::size_t part = 2; part < parts.size(); ++part) {
    std::string_view hosts = parts[part];
    while (!hosts.empty()) {
      const auto end = std::min(hosts.find('\n'), hosts.size());
      const std::string_view host = hosts.substr(0, end);
      (void)no_proxy_matches(host, list);
      if (!host.empty() && !no_proxy_matches(host, "*")) std::abort();
      hosts.remove_prefix(std::min(end + 1, hosts.size()));
    }
  }
  return 0;
}
