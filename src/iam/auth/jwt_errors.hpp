#pragma once
// Failures of token decoding and verification, told apart as the token checks need them: an
// expired token, any other token that cannot be accepted, and a key that cannot serve.

#include <stdexcept>

namespace qor::iam {

class JwtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Malformed, wrongly signed, or with a claim that does not pass.
class InvalidTokenError : public JwtError {
 public:
  using JwtError::JwtError;
};

class ExpiredSignatureError : public JwtError {
 public:
  using JwtError::JwtError;
};

// No usable key: not RSA, not readable, or no signing key in a key set.
class InvalidKeyError : public JwtError {
 public:
  using JwtError::JwtError;
};

}  // namespace qor::iam
