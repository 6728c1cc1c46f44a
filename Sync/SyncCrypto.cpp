/*
 * Writes random bytes and SHA-256 digests as lowercase hex through one shared helper, and checks
 * text for that same form. No state is kept between calls. A failing random source or in-memory
 * hash throws, while a file that cannot be hashed yields nothing.
 */
#include "SyncCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace ostsync {

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // The high four bits come first and zeros are kept: byte 0x0a becomes "0a".
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string randomHex(int bytes) {
  std::vector<unsigned char> buf(static_cast<std::size_t>(bytes));
  // Without good randomness no secret may be made at all.
  if (RAND_bytes(buf.data(), bytes) != 1) throw std::runtime_error("no random bytes from the system");
  return hex(buf.data(), buf.size());
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return hex(digest, length);
}

std::optional<std::string> sha256FileHex(const std::string& path, long long* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  long long total = 0;
  std::vector<unsigned char> chunk(256 * 1024);
  while (ok) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal took no bytes, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // End of file (0) leaves ok true, a failed read false; the check after the loop tells them
    // apart.
    if (n <= 0) break;
    total += n;
    ok = EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  // Set only on success, and counted from the bytes hashed, so it matches the digest even if the
  // file grows meanwhile.
  if (size) *size = total;
  return hex(digest, length);
}

bool isHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Uppercase is refused, so each digest has one accepted spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ostsync
