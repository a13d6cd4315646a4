/*
 * Wraps OpenSSL for SHA-256 checksums and Ed25519 signatures, with hex conversion between raw
 * bytes and text. OpenSSL objects are held by unique_ptr aliases with custom deleters, so every
 * early return frees them. openssl_error turns the thread's error queue into text and empties it,
 * so a later failure never reports a stale reason. verify_signature checks both lengths before
 * building a key from raw bytes. sign and public_key_of read a PEM private key through
 * read_private_key, which accepts only Ed25519, the type generate_private_key produces. Digests
 * are lowercase hex, and same_checksum compares them without regard to letter case.
 */
#include "app/update/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/fd.h"
#include "core/files.h"

namespace velto::update {
namespace {

// Deleters for the unique_ptr aliases, so each OpenSSL object is released with its own free
// function.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeMdContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using MdContext = std::unique_ptr<EVP_MD_CTX, FreeMdContext>;

// OpenSSL takes unsigned char pointers; this reinterprets the same bytes without copying them.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// OpenSSL's reason for the last failure on this thread, emptying its queue.
std::string openssl_error(std::string_view what) {
  // ERR_get_error returns the earliest queued code. The rest of the queue is cleared, and with an
  // empty queue only `what` is returned.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fmt::format("{} ({})", what, text);
}

Result<Key, std::string> read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return unexpected(openssl_error("out of memory"));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return unexpected(openssl_error("not a private key in PEM form"));
  // The PEM parsed, but as another key type; no OpenSSL call failed, so there is no queue reason
  // to add.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return unexpected(std::string("not an Ed25519 key"));
  return key;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xAB becomes "ab".
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Odd lengths are refused: "abc" gives nullopt.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Either letter case is accepted: "Ff" gives the byte 255.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // For SHA-256, size becomes 32, so the result is 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

bool same_checksum(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Only ASCII letters are folded. The four-iterator std::equal returns false when the lengths
  // differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

Result<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  std::string name = files::lossy_utf8(path.filename().native());
  auto fail = [&](int code) {
    return unexpected(fmt::format("{}: {}", name, std::generic_category().message(code)));
  };
  // O_NOFOLLOW makes a symbolic link in the last component fail instead of being hashed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(errno);
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return unexpected(fmt::format("{}: {}", name, openssl_error("SHA-256 is unavailable")));
  // Reads in 64 KiB chunks, so a file of any size is hashed without being held in memory.
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

Result<void, std::string> verify_signature(std::string_view message, std::string_view signature,
                                           std::string_view public_key) {
  // Sizes are checked before any OpenSSL call, so the error names the byte counts.
  if (public_key.size() != kPublicKeyBytes)
    return unexpected(fmt::format("the release key has {} bytes, not {}", public_key.size(), kPublicKeyBytes));
  if (signature.size() != kSignatureBytes)
    return unexpected(fmt::format("the signature has {} bytes, not {}", signature.size(), kSignatureBytes));
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  MdContext context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return unexpected(openssl_error("Ed25519 is unavailable"));
  // Only 1 means the signature matches. Any other result is reported as a mismatch, and the queue
  // is cleared so no leftover error is later blamed on another call.
  int ok = EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size());
  ERR_clear_error();
  if (ok != 1) return unexpected(std::string("the signature doesn't match the release key"));
  return {};
}

Result<std::string, std::string> generate_private_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return unexpected(openssl_error("can't generate an Ed25519 key"));
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  // The null cipher arguments write the key unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return unexpected(openssl_error("can't write the key"));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, so it is copied into the string before the BIO is
  // freed.
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string, std::string> public_key_of(std::string_view private_pem) {
  auto key = read_private_key(private_pem);
  if (!key) return unexpected(std::move(key).error());
  std::string raw(kPublicKeyBytes, '\0');
  std::size_t size = raw.size();
  // raw is sized to kPublicKeyBytes beforehand; size returns the count written and trims raw
  // afterwards.
  if (EVP_PKEY_get_raw_public_key(key->get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1)
    return unexpected(openssl_error("can't read the public key"));
  raw.resize(size);
  return raw;
}

Result<std::string, std::string> sign(std::string_view message, std::string_view private_pem) {
  auto key = read_private_key(private_pem);
  if (!key) return unexpected(std::move(key).error());
  MdContext context(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  std::size_t size = signature.size();
  // Ed25519 signs in one pass, so the init takes no digest and EVP_DigestSign gets the whole
  // message at once.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes_of(message),
                     message.size()) != 1)
    return unexpected(openssl_error("can't sign"));
  signature.resize(size);
  return signature;
}

}  // namespace velto::update
