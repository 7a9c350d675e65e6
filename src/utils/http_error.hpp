#pragma once
// Failures of HTTP requests. Transport failures come from the HTTP layer; HttpError is an
// error status that a caller chose to raise (HttpResponse::raise_for_status).

#include "utils/http_message.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qor::utils {

class RequestError : public std::runtime_error {
 public:
  RequestError(const std::string& message, std::string url) : std::runtime_error(message), url_(std::move(url)) {}
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

// The server could not be reached or the connection broke. during_connect: no connection was
// made (name look-up, refused, unreachable), so nothing of the request was sent.
class ConnectionError : public RequestError {
 public:
  ConnectionError(const std::string& message, std::string url, bool during_connect)
      : RequestError(message, std::move(url)), during_connect_(during_connect) {}
  bool during_connect() const { return during_connect_; }

 private:
  bool during_connect_;
};

// The TLS handshake failed or the server's certificate was refused.
class SslConnectionError : public ConnectionError {
 public:
  SslConnectionError(const std::string& message, std::string url) : ConnectionError(message, std::move(url), true) {}
};

class TimeoutError : public RequestError {
 public:
  TimeoutError(const std::string& message, std::string url, bool while_connecting)
      : RequestError(message, std::move(url)), while_connecting_(while_connecting) {}
  bool while_connecting() const { return while_connecting_; }

 private:
  bool while_connecting_;
};

// A stop was requested (utils/request_stop.hpp) before or while the request ran.
class RequestCancelled : public RequestError {
 public:
  explicit RequestCancelled(std::string url) : RequestError("The request was cancelled", std::move(url)) {}
};

// The answer's body grew beyond the request's limit once decoded (a compressed answer may grow
// a thousandfold); what had arrived is dropped.
class ResponseTooLarge : public RequestError {
 public:
  ResponseTooLarge(std::string url, std::size_t limit);
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
};

// A retry policy gave up while the server kept answering with a retried status.
class TooManyRetries : public RequestError {
 public:
  using RequestError::RequestError;
};

// "404 Client Error: Not Found for url: http://..."
class HttpError : public RequestError {
 public:
  explicit HttpError(HttpResponse response);
  const HttpResponse& response() const { return response_; }
  int status_code() const { return response_.status_code; }

 private:
  HttpResponse response_;
};

}  // namespace qor::utils
