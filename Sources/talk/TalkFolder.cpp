/*
 * Names the talks folder inside the application's support directory and deletes one talk's folder
 * beneath it, but only after resolved paths show that it lies inside.
 */
#include "talk/TalkFolder.h"

#include "platform/AppDirs.h"

#include <QDir>
#include <QFileInfo>

QString talksFolder() { return AppDirs::dir(AppDirs::Kind::ApplicationSupport) + QStringLiteral("/talks"); }

bool isRemovableTalkFolder(const QString& dir, const QString& talks) {
  if (dir.trimmed().isEmpty() || talks.trimmed().isEmpty()) return false;
  const QFileInfo folder(dir);
  if (!folder.isDir()) return false;
  const QString canonical = folder.canonicalFilePath();
  const QString root = QFileInfo(talks).canonicalFilePath();
  if (canonical.isEmpty() || root.isEmpty() || root == QLatin1String("/")) return false;
  // The added slash keeps a sibling apart: "/a/talks2/x" does not start with "/a/talks/".
  return canonical.startsWith(root + QLatin1Char('/')) && canonical.size() > root.size() + 1;
}

bool removeTalkFolder(const QString& dir) {
  if (!isRemovableTalkFolder(dir, talksFolder())) return false;
  return QDir(QFileInfo(dir).canonicalFilePath()).removeRecursively();
}
