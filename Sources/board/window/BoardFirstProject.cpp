/*
 * Offers a way to add a project while the board has none. Construction, the model's `changed`
 * signal and the parent's resizes all lead to `sync`, which sets both place and visibility.
 */
#include "board/window/BoardFirstProject.h"

#include "board/window/BoardViewsSidebar.h"

#include <QEvent>

namespace {
// Below the empty state's title and hint.
constexpr int kBelowMiddle = 44;
}  // namespace

FirstProjectButton::FirstProjectButton(BoardWindowModel& model, QWidget* parent)
    : ActionButton(SideTexts::kAddProject, true, [] {}, parent), m_(model) {
  setObjectName(QStringLiteral("firstProject"));
  onClick = [this] { m_.addProject(); };
  connect(&m_, &BoardWindowModel::changed, this, &FirstProjectButton::sync);
  // The parent must not be null: it is watched here and measured in `sync`.
  parent->installEventFilter(this);
  sync();
}

bool FirstProjectButton::wanted(const BoardWindowModel& model) {
  return model.server() == BoardWindowModel::Server::ok && model.projects().isEmpty();
}

bool FirstProjectButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) sync();
  return ActionButton::eventFilter(watched, event);
}

void FirstProjectButton::sync() {
  const QWidget* p = parentWidget();
  // In a parent 600 high the top edge lands at 344.
  move((p->width() - width()) / 2, p->height() / 2 + kBelowMiddle);
  setVisible(wanted(m_));
  if (isVisible()) raise();
}
