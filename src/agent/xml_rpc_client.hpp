#pragma once
// The XML-RPC client of the test tool's drive interface on this machine. Every call opens a new
// HTTP connection (none is kept between calls, so a call never meets a connection the tool has
// dropped meanwhile) and gives up when the socket stays silent for the time-out.

#include "base/xmlrpc_codec.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qor::agent {

// Socket time-out of every call, in seconds.
inline constexpr int XMLRPC_TIMEOUT = 30;

// Answers beyond this size are refused rather than held in memory (a full screen picture of a
// large display is well below it).
inline constexpr std::size_t MAX_XMLRPC_ANSWER_BYTES = std::size_t{256} << 20;

// Transport failures; xmlrpc::Fault and xmlrpc::ParseError are the other failures of a call.
struct XmlRpcTransportError : xmlrpc::Error {
  using xmlrpc::Error::Error;
};
// Nothing listens on the port.
struct XmlRpcConnectionRefused : XmlRpcTransportError {
  using XmlRpcTransportError::XmlRpcTransportError;
};
// The tool reset or closed the connection before its answer was complete (or sent nothing).
struct XmlRpcConnectionAborted : XmlRpcTransportError {
  using XmlRpcTransportError::XmlRpcTransportError;
};
// The socket stayed silent for the whole time-out.
struct XmlRpcTimeout : XmlRpcTransportError {
  using XmlRpcTransportError::XmlRpcTransportError;
};
// An HTTP status other than 200, an oversized answer, or another failure of the exchange.
struct XmlRpcProtocolError : XmlRpcTransportError {
  using XmlRpcTransportError::XmlRpcTransportError;
};

struct TransportLimits {
  std::chrono::milliseconds socket_timeout{std::chrono::seconds(XMLRPC_TIMEOUT)};
  std::size_t max_answer_bytes = MAX_XMLRPC_ANSWER_BYTES;
};

class TimeoutTransport {
 public:
  explicit TimeoutTransport(TransportLimits limits = {});

  // POSTs the request body on a fresh connection and returns the body of the 200 answer.
  // Safe to call from several threads at once.
  std::string post(const std::string& url, std::string_view body) const;

  const TransportLimits& limits() const { return limits_; }

 private:
  class Handles;
  TransportLimits limits_;
  // libcurl handles kept between calls (each call still opens its own connection): a new
  // handle costs a multi handle and its wake-up socket pair every call.
  std::shared_ptr<Handles> handles_;
};

class XmlRpcClient {
 public:
  // The endpoint "http://127.0.0.1:<port>/".
  explicit XmlRpcClient(int port, TransportLimits limits = {});

  const std::string& url() const { return url_; }

  // One call; throws xmlrpc::Fault, xmlrpc::ParseError or an XmlRpcTransportError.
  xmlrpc::Value call(std::string_view method, const xmlrpc::Array& params) const;
  // The same with the request document already written (xmlrpc::call_document).
  xmlrpc::Value call_with_document(std::string_view document) const;

 private:
  std::string url_;
  TimeoutTransport transport_;
};

}  // namespace qor::agent
