#pragma once
// Bridges the TLS client settings to Boost.Asio. Only transports built on Asio (the websocket
// client, the sandbox's tests) include this, so Asio stays out of every other translation unit.

#include "utils/ssl_context.hpp"

#include <boost/asio/ssl/context.hpp>

#include <string>

namespace qor::utils {

// A client context with the settings' trust anchors and verification mode.
inline boost::asio::ssl::context make_asio_ssl_context(const SslContext& settings) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  settings.configure(context.native_handle());
  return context;
}

// Before the handshake of each stream: the server name and, when verifying, the host name
// the certificate must match.
template <class SslStream>
void prepare_tls_stream(const SslContext& settings, SslStream& stream, const std::string& host) {
  settings.configure_connection(stream.native_handle(), host);
}

}  // namespace qor::utils
