#pragma once
// The realm's signing key kept in a file, so that a series of sandboxes (a test run starts
// hundreds) can share one instead of each making a 2048-bit RSA key, which takes about half of a
// start.

#include "iam/auth/rsa_key.hpp"

#include <filesystem>

namespace qor::sandbox {

// The private RSA key in the PEM file; when there is no such file, a new key, written there
// owner-only. The file appears whole (written aside, then renamed), so sandboxes starting at
// the same time never read half a key; if two make one, each keeps its own. Throws
// std::runtime_error when the file holds no private RSA key or cannot be written.
iam::RsaKey load_or_create_signing_key(const std::filesystem::path& file);

}  // namespace qor::sandbox
