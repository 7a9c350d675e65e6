/*
 * Speaks just enough of the websocket protocol over a blocking socket to serve one client:
 * accept() does the HTTP upgrade and starts a thread running read_frames(), while the caller's
 * thread sends frames. Both threads may write, so write_mutex_ keeps frames whole, and
 * pending_pong_ hands a pong from the reader to whichever thread has the socket. Call accept()
 * before sending, since socket_ is set there. drop() shuts down both directions, which also ends
 * the reader.
 */
#include "raw_web_socket_server.hpp"

#include "base/base64.hpp"
#include "support/ports.hpp"

#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace qor::agent::test_server {
namespace {

constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string accept_key(std::string_view key) {
  const std::string text = std::string(key) + std::string(ACCEPT_GUID);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Searches a lower-case copy, since header names ignore case, but cuts the value from the
// original, because the key is case-sensitive base64. Empty when the header is absent.
std::string header_value(const std::string& request, std::string name) {
  std::string lower = request;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // The 3 covers the leading line break and the colon: a 17-character name puts start 20 past at.
  auto start = at + name.size() + 3;
  while (start < request.size() && request[start] == ' ') ++start;
  return request.substr(start, request.find("\r\n", start) - start);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE.
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

RawWebSocketServer::RawWebSocketServer() {
  const auto listener = test::listen_on_loopback(1);
  listener_ = listener.fd;
  port_ = listener.port;
}

RawWebSocketServer::~RawWebSocketServer() {
  // Shutting down first wakes a recv blocked in the reader; a join without it could wait forever.
  // The socket is closed after the join, while no reader uses it any more.
  drop();
  if (reader_.joinable()) reader_.join();
  if (socket_ >= 0) ::close(socket_);
  ::close(listener_);
}

bool RawWebSocketServer::accept() {
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, 30000) != 1) return false;
  socket_ = ::accept(listener_, nullptr, nullptr);
  if (socket_ < 0) return false;
  std::string request;
  char c = 0;
  while (request.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so that nothing after the blank line is taken from the frames
    // read_frames() expects.
    if (::recv(socket_, &c, 1, 0) != 1) return false;
    request += c;
  }
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      accept_key(header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
  if (!write_all(socket_, answer)) return false;
  reader_ = std::thread([this] { read_frames(); });
  return true;
}

void RawWebSocketServer::drop() {
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

namespace {

// 0x80 marks the frame as final. Longer sizes follow a marker, high byte first: 300 gives 126,
// 0x01, 0x2C.
std::string frame_header(unsigned opcode, std::size_t size) {
  std::string header(1, static_cast<char>(0x80 | opcode));
  if (size < 126) {
    header += static_cast<char>(size);
  } else if (size < 65536) {
    header += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
  } else {
    header += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
  }
  return header;
}

}  // namespace

bool RawWebSocketServer::send_frame(unsigned opcode, std::string_view payload) {
  bool sent = false;
  {
    // Header and payload go out in two writes under one lock, so no pong can land between them.
    std::lock_guard lock(write_mutex_);
    send_pending_pong();
    sent = write_all(socket_, frame_header(opcode, payload.size())) && write_all(socket_, payload);
    send_pending_pong();
  }
  // A ping answered while this thread held the socket.
  std::lock_guard lock(write_mutex_);
  send_pending_pong();
  return sent;
}

void RawWebSocketServer::send_pending_pong() {
  std::optional<std::string> pong;
  {
    // The lock covers just the swap: during a blocked write the reader can still store a newer
    // pong, which replaces an unsent one.
    std::lock_guard lock(pong_mutex_);
    pong.swap(pending_pong_);
  }
  if (pong) write_all(socket_, frame_header(0xA, pong->size()) + *pong);
}

void RawWebSocketServer::answer_ping(std::string payload) {
  {
    std::lock_guard lock(pong_mutex_);
    pending_pong_ = std::move(payload);
  }
  // try_lock keeps the reader from waiting behind a blocked sender, which looks for the pong
  // itself after its frame.
  if (write_mutex_.try_lock()) {
    send_pending_pong();
    write_mutex_.unlock();
  }
}

bool RawWebSocketServer::read_exactly(char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(socket_, out, size, 0);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void RawWebSocketServer::read_frames() {
  while (true) {
    unsigned char head[2];
    if (!read_exactly(reinterpret_cast<char*>(head), 2)) return;
    std::size_t length = head[1] & 0x7F;
    const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
      unsigned char bytes[8];
      if (!read_exactly(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(extra))) return;
      length = 0;
      for (int i = 0; i < extra; ++i) length = (length << 8) | bytes[i];
    }
    char mask[4] = {0, 0, 0, 0};
    if ((head[1] & 0x80) != 0 && !read_exactly(mask, 4)) return;
    std::string payload(length, '\0');
    if (!read_exactly(payload.data(), length)) return;
    // The zero mask of an unmasked frame leaves the payload as it is.
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    switch (head[0] & 0x0F) {
      case 0x1: ++texts; break;
      case 0x8:
        closed_by_client = true;
        send_frame(0x8, payload.substr(0, 2));
        ::shutdown(socket_, SHUT_WR);  // as a server does: the client waits for the end of the stream
        return;
      case 0x9: answer_ping(std::move(payload)); break;
      case 0xA: ++pongs; break;
      default: break;
    }
  }
}

}  // namespace qor::agent::test_server
