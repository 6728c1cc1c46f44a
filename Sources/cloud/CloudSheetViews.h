#pragma once

// The small views the cloud pages share: the text field, the error line,
// the role capsule with its menu, a person's row, and the sync mark.

#include "board/model/BoardModelTypes.h"
#include "ui/StyleControls.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class BoardModel;
class QLabel;

namespace CloudViews {

constexpr int kFieldHeight = 30;
constexpr int kRoleHeight = 22;

// A one-line field on a rounded plate; Return runs `submit`, each edit
// `edited`.
class Field : public QLineEdit {
  Q_OBJECT

 public:
  Field(const QString& placeholder, std::function<void(const QString&)> edited, std::function<void()> submit,
        QWidget* parent = nullptr);
  // Shows `text` unless it already does, so the cursor stays put.
  void showText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Text in a font and a colour, wrapping onto as many lines as it needs.
QLabel* text(const QString& words, const QFont& font, Theme::DynamicColor color, QWidget* parent, bool wrap = true);

// The error line: the form's failure in red, or nothing.
QLabel* errorLine(const std::optional<QString>& error, QWidget* parent);

// The role as a capsule; with `onRole`, a click pops the three roles.
class RoleChip : public Control {
  Q_OBJECT

 public:
  RoleChip(QString role, bool waiting, std::function<void(const QString&)> onRole, QWidget* parent = nullptr);
  const QString role;
  QSize sizeHint() const override;
  QString axTitle() const override;
  // The menu's entries (value, title) and which carries the check mark.
  static const QList<std::pair<QString, QString>>& menuEntries();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool waiting_;
  std::function<void(const QString&)> onRole_;
};

// One person: badge, name and e-mail, an action button, the role.
struct RowInput {
  QString name;
  std::optional<QString> email;
  QString role;
  bool waiting = false;
  std::function<void()> cancel;
  QString cancelTitle;
  std::function<void(const QString&)> onRole;
};
QWidget* row(const RowInput& input, QWidget* parent);

// A project's sync state as a dot and a word; a click syncs now.
class SyncMark : public Control {
  Q_OBJECT

 public:
  SyncMark(BoardModel& model, BSyncState state, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString axTitle() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BoardModel& m_;
  BSyncState s_;
};

// The sync mark with its "Email us" link when the account's files are full.
QWidget* syncMarkRow(BoardModel& model, const BSyncState& state, QWidget* parent);

// The top bar's place for the current project's sync mark: shown while the
// project is shared with others, or its sync is paused, failing or out of
// room; it keeps its right edge where the top bar put it.
QWidget* topBarSyncMark(BoardModel& model, QWidget* parent);

}  // namespace CloudViews
