#pragma once
// Base64 of RFC 4648, standard ("+/") and URL-safe ("-_") alphabets, "=" padding kept.

#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::base64 {

struct DecodeError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

std::string encode(std::string_view bytes);
std::string encode_urlsafe(std::string_view bytes);

// Strict decoding of the standard alphabet with correct padding; throws DecodeError.
std::string decode(std::string_view text);

// The URL-safe alphabet without "=" padding, as JSON Web Tokens and Keys write it (RFC 7515).
std::string encode_urlsafe_unpadded(std::string_view bytes);
// Strict: only URL-safe characters, no padding, and a length that makes whole bytes; throws
// DecodeError otherwise.
std::string decode_urlsafe_unpadded(std::string_view text);

// Accepts both alphabets, skips every character outside them (line breaks, blanks, ...),
// and tolerates missing padding; throws DecodeError only when the data cannot be whole bytes.
std::string decode_lenient(std::string_view text);

}  // namespace qor::base64
