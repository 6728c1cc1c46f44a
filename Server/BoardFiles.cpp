#include "BoardFiles.h"

#include <QFile>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>

namespace {

// Descriptors the walk may hold open at once, one per folder level.
constexpr int kWalkDescriptors = 32;

int mendOne(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_SL || type == FTW_SLN) return 0;
  const mode_t open = S_IRWXG | S_IRWXO;
  if ((st->st_mode & open) != 0) ::chmod(path, st->st_mode & 07777 & ~open);
  return 0;
}

}  // namespace

void makeNewFilesPrivate() { ::umask(077); }

void mendPrivateModes(const QString& folder) {
  ::nftw(QFile::encodeName(folder).constData(), mendOne, kWalkDescriptors, FTW_PHYS | FTW_MOUNT);
}
