#pragma once

// Random secrets and content hashes. Every secret the service hands out
// (sign-in tokens, invite codes, session tokens) is 32 random bytes written
// as 64 lowercase hex digits, and only its SHA-256 is ever stored.

#include <optional>
#include <string>
#include <string_view>

namespace ostsync {

// 2 * bytes lowercase hex digits from the system's random source.
std::string randomHex(int bytes = 32);
// SHA-256 of the bytes, as 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of a file's bytes, and its size; nothing when it cannot be read.
std::optional<std::string> sha256FileHex(const std::string& path, long long* size = nullptr);
// Exactly 64 characters of 0-9 and a-f.
bool isHex64(std::string_view text);

}  // namespace ostsync
