/*
 * Asks the user for one folder through Qt's file dialog, unless an installed function answers in
 * its place.
 */
#include "platform/Dialogs.h"

#include <QFileDialog>

namespace platform {
namespace {

// Has no lock, so installing and choosing belong on the same thread.
std::function<std::optional<QString>(const FolderRequest&)>& chooser() {
  static std::function<std::optional<QString>(const FolderRequest&)> installed;
  return installed;
}

}  // namespace

std::optional<QString> chooseFolder(const FolderRequest& request, QWidget* parent) {
  if (chooser()) return chooser()(request);
  QFileDialog dialog(parent, request.message, request.startDir);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, request.prompt);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog.setModal(true);
  // Blocks here in a nested event loop until the dialog closes, so other events of the program are
  // still handled meanwhile.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

void installFolderChooser(std::function<std::optional<QString>(const FolderRequest&)> c) { chooser() = std::move(c); }

}  // namespace platform
