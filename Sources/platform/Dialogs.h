#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// What a folder chooser shows.
struct FolderRequest {
  QString prompt;    // the accept button's title
  QString message;   // one line above the folders
  QString startDir;  // where it opens
};

// Lets the user choose one existing folder (new folders may be made in it),
// modal above `parent`. Absent when the user cancels. Main thread only.
std::optional<QString> chooseFolder(const FolderRequest& request, QWidget* parent);

// Tests answer in place of the user; an empty function restores the dialog.
void installFolderChooser(std::function<std::optional<QString>(const FolderRequest&)> chooser);

}  // namespace platform
