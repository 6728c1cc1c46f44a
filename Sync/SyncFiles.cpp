/*
 * Stores files in a folder tree under their hash: the bytes are first written to a randomly named
 * upload file, which a rename then moves to its final name. newUpload() comes first, then adopt()
 * once the bytes are written, and only then do has() and path() find the file. Nothing is cached
 * in memory, so each answer comes from the disk. sweep() relies on the lock newUpload() takes to
 * tell a live upload from a leftover.
 */
#include "SyncFiles.h"

#include "SyncCrypto.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace ostsync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIncoming = "incoming";

// Flushing a file does not flush its name, so after a rename the folder needs its own fsync. This
// is best effort: a failure is not reported.
void flushFolder(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// `number` is an errno value, or 0 when no system call failed.
void fail(StoreError* error, const std::string& why, int number) {
  if (!error) return;
  error->why = why;
  error->full = number == ENOSPC || number == EDQUOT;
}

}  // namespace

FolderFileStore::FolderFileStore(std::string folder) : folder_(std::move(folder)) {}

// A hash starting "ab12" gives folder_/ab/ab12…; callers check the hash with isHex64() first.
std::string FolderFileStore::file(const std::string& hash) const {
  return folder_ + "/" + hash.substr(0, 2) + "/" + hash;
}

bool FolderFileStore::has(const std::string& hash) const {
  std::error_code ec;
  return isHex64(hash) && fs::is_regular_file(file(hash), ec);
}

std::optional<Upload> FolderFileStore::newUpload(StoreError* error) {
  const std::string folder = folder_ + "/" + kIncoming;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    fail(error, "cannot make the upload folder: " + ec.message(), ec.value());
    return std::nullopt;
  }
  Upload u;
  u.path = folder + "/" + randomHex(16);
  u.fd = ::open(u.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (u.fd < 0) {
    // Saved at once, since building the message may change errno.
    const int number = errno;
    fail(error, "cannot make an upload file: " + std::string(std::strerror(number)), number);
    return std::nullopt;
  }
  // The lock marks the upload as under way, also to other processes
  // sharing the folder; a killed process lets go of it.
  ::flock(u.fd, LOCK_EX);
  return u;
}

bool FolderFileStore::adopt(const std::string& hash, const std::string& upload, StoreError* error) {
  if (!isHex64(hash)) {
    fail(error, "not a file hash", 0);
    return false;
  }
  // The upload file stays where it is in this case, for the caller to remove.
  if (has(hash)) return true;
  const std::string folder = folder_ + "/" + hash.substr(0, 2);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    fail(error, "cannot make the file folder: " + ec.message(), ec.value());
    return false;
  }
  if (::rename(upload.c_str(), file(hash).c_str()) != 0) {
    const int number = errno;
    fail(error, "cannot keep the file: " + std::string(std::strerror(number)), number);
    return false;
  }
  flushFolder(folder);
  return true;
}

void FolderFileStore::remove(const std::string& hash) {
  if (!isHex64(hash)) return;
  ::unlink(file(hash).c_str());
}

std::optional<std::string> FolderFileStore::path(const std::string& hash) const {
  if (!has(hash)) return std::nullopt;
  return file(hash);
}

void FolderFileStore::sweep(const std::function<bool(const std::string& hash)>& referenced, std::chrono::seconds age) {
  std::error_code ec;
  // Uploads: a file nobody holds locked is one a process was killed over.
  for (const auto& entry : fs::directory_iterator(folder_ + "/" + kIncoming, ec)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
  // The age counts from the last write of the bytes, which a rename leaves unchanged: with 3600
  // seconds, a file written ten minutes ago stays even if unreferenced.
  const auto before = fs::file_time_type::clock::now() - age;
  for (const auto& sub : fs::directory_iterator(folder_, ec)) {
    const std::string name = sub.path().filename().string();
    // Hash folders have two-character names, so this also skips "incoming".
    if (name.size() != 2 || !sub.is_directory(ec)) continue;
    for (const auto& entry : fs::directory_iterator(sub.path(), ec)) {
      const std::string hash = entry.path().filename().string();
      std::error_code timeError;
      const auto written = fs::last_write_time(entry.path(), timeError);
      if (timeError || written > before) continue;
      // A temporary file of an earlier write, or a file charged to no one.
      if (!isHex64(hash) || !referenced(hash)) fs::remove(entry.path(), timeError);
    }
  }
}

}  // namespace ostsync
