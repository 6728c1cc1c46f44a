#include "SyncFiles.h"

#include "SyncCrypto.h"
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <system_error>

namespace ostsync {

namespace fs = std::filesystem;

FolderFileStore::FolderFileStore(std::string folder) : folder_(std::move(folder)) {}

std::string FolderFileStore::file(const std::string& hash) const {
  return folder_ + "/" + hash.substr(0, 2) + "/" + hash;
}

bool FolderFileStore::has(const std::string& hash) const {
  std::error_code ec;
  return isHex64(hash) && fs::is_regular_file(file(hash), ec);
}

bool FolderFileStore::put(const std::string& hash, std::string_view bytes, std::string* error) {
  if (!isHex64(hash)) {
    if (error) *error = "not a file hash";
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder_ + "/" + hash.substr(0, 2), ec);
  if (ec) {
    if (error) *error = "cannot make the file folder: " + ec.message();
    return false;
  }
  QString why;
  if (!platform::writeFileAtomically(QString::fromStdString(file(hash)),
                                     QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &why, 0600)) {
    if (error) *error = why.toStdString();
    return false;
  }
  return true;
}

std::optional<std::string> FolderFileStore::path(const std::string& hash) const {
  if (!has(hash)) return std::nullopt;
  return file(hash);
}

}  // namespace ostsync
