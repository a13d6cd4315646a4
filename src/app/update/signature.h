// The cryptography of the release chain, through OpenSSL: SHA-256 checksums
// and Ed25519 signatures. A release is signed with a private key kept by the
// project; this build carries the matching public key (32 raw bytes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::update {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// Lower-case hexadecimal of bytes, and back (nothing for a text that is not
// an even number of hexadecimal digits).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

// The SHA-256 of bytes and of a file's content, in lower-case hexadecimal.
std::string sha256(std::string_view bytes);
// The error is "{path's last component}: {system error}".
Result<std::string, std::string> sha256_file(const std::filesystem::path& path);
// Whether two hexadecimal checksums are the same, whatever their letter case.
bool same_checksum(std::string_view a, std::string_view b);

// Whether `signature` is the Ed25519 signature of `message` by the holder
// of `public_key`. The error says what is wrong: a signature or key of the
// wrong size, or a signature that does not match.
Result<void, std::string> verify_signature(std::string_view message, std::string_view signature,
                                           std::string_view public_key);

// A new private key as PEM text (PKCS #8, as `openssl genpkey -algorithm
// ed25519` writes it).
Result<std::string, std::string> generate_private_key();
// The public key (32 raw bytes) of a private key in PEM text.
Result<std::string, std::string> public_key_of(std::string_view private_pem);
// The 64-byte Ed25519 signature of `message` with a private key in PEM text.
Result<std::string, std::string> sign(std::string_view message, std::string_view private_pem);

}  // namespace velto::update
