/*
 * Builds a card's context menu, cancels a kesp with a way back, and gives a column's header its
 * small actions button. Changes go through `BoardWindowModel`: the handlers carry ids and plain
 * values captured earlier, not the kesp itself. `StatusCopy` keeps a function that lists its
 * column's ids and calls it afresh at each use, so counts and posts follow the column as it is
 * then. A click builds the menu from `entries`, and the chosen title comes back to `choose`, which
 * looks it up again among `bulkActions`.
 */
#include "board/window/BoardViewsColumns.h"

#include "ui/ScrollIndicator.h"
#include "ui/StepScrollBar.h"

#include "board/window/BoardImages.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <cmath>
#include <utility>

using namespace BoardMainTexts;

// --- Context menu and cross ------------------------------------------------------------

QMenu* noteMenu(BoardWindowModel& model, const BNote& n, QWidget* parent) {
  // The menu belongs to `parent`, and whoever pops it up arranges its deletion on close. Each
  // action is connected with the model as context, so the captured reference is not used once the
  // model is gone.
  auto* menu = new QMenu(parent);
  const qint64 id = n->id;
  QObject::connect(menu->addAction(QStringLiteral("Open ") + kespNumber(id)), &QAction::triggered, &model,
                   [&model, id] { model.openIssue(id); });
  menu->addSeparator();
  QMenu* status = menu->addMenu(QStringLiteral("Status"));
  for (const QString& key : {QStringLiteral("backlog"), QStringLiteral("todo"), QStringLiteral("progress"),
                             QStringLiteral("review"), QStringLiteral("done"), QStringLiteral("canceled")}) {
    // The status as it was when the menu was built: picking that same status posts nothing.
    const QString was = n->status;
    QObject::connect(status->addAction(BoardMarks::image(BMark::status(key), 14), BS::name(key)), &QAction::triggered,
                     &model, [&model, id, key, was] {
                       // Chosen from a menu, the card goes to its new column at
                       // once, as after a drag: nothing keeps the user's place here.
                       if (key != was) model.postStatus({id}, key);
                     });
  }
  QMenu* prio = menu->addMenu(QStringLiteral("Priority"));
  // The order shown, not the numeric one: 1 to 4 come first and 0 closes the list.
  static const QList<std::pair<qint64, QString>> prios = {{1, QStringLiteral("Urgent")}, {2, QStringLiteral("High")},
                                                         {3, QStringLiteral("Medium")}, {4, QStringLiteral("Low")},
                                                         {0, QStringLiteral("No priority")}};
  for (const auto& [value, title] : prios) {
    const qint64 was = n->priority;
    const qint64 v = value;
    QObject::connect(prio->addAction(BoardMarks::prioImage(v), title), &QAction::triggered, &model, [&model, id, v, was] {
      if (v != was) model.pickPriority(id, v);
    });
  }
  QMenu* moveTo = menu->addMenu(QStringLiteral("Move to project"));
  // Each entry names its project and the project the kesp was shown in, so a
  // list that changed while the menu was open moves nothing elsewhere.
  const auto targets = model.moveTargetList();
  const std::optional<QString> from = model.projectId();
  // A disabled entry says why there is nothing to pick, where the submenu would otherwise be
  // empty.
  if (targets.isEmpty()) moveTo->addAction(QStringLiteral("No other project"))->setEnabled(false);
  for (const auto& entry : targets) {
    const QString target = entry.first;
    QObject::connect(moveTo->addAction(entry.second), &QAction::triggered, &model,
                     [&model, id, target, from] { model.moveTo(id, target, from); });
  }
  return menu;
}

void cancelKesp(BoardWindowModel& model, const BNote& n) {
  const qint64 id = n->id;
  const QString was = n->status;
  model.postStatus({id}, QStringLiteral("canceled"));
  // The toast keeps its action after this call returns; if the model has gone by then, Undo does
  // nothing.
  QPointer<BoardWindowModel> m(&model);
  model.toast(cancelToast(id), BoardWindowModel::ToastAction{QStringLiteral("Undo"), [m, id, was] {
                                                                if (m) m->postStatus({id}, was);
                                                              }});
}

// --- Status actions -------------------------------------------------------------------

std::function<bool(const BulkAction&)>& StatusCopy::confirm() {
  // Returned by reference, so a caller can put another question in place of the box, for all
  // columns at once. The box blocks until answered, and anything but the action's own button,
  // Escape included, counts as no.
  static std::function<bool(const BulkAction&)> ask = [](const BulkAction& a) {
    QMessageBox box(QMessageBox::Warning, a.message, a.message, QMessageBox::NoButton, QApplication::activeWindow());
    box.setInformativeText(a.info);
    QPushButton* yes = box.addButton(a.button, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
  };
  return ask;
}

StatusCopy::StatusCopy(BoardWindowModel& model, QString status_, std::function<QList<qint64>()> ids, QWidget* parent)
    : QWidget(parent), status(std::move(status_)), m_(model), ids_(std::move(ids)) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // The tip depends on whether a search is set and the label on which status was last copied, and
  // either may have moved with the model.
  connect(&m_, &BoardWindowModel::changed, this, [this] {
    setToolTip(tip());
    update();
  });
  setToolTip(tip());
}

QString StatusCopy::tip() const { return statusCopyTip(status, m_.query().isEmpty()); }

QString StatusCopy::label() const {
  return m_.copiedStatus() == status ? QStringLiteral("Copied") : QStringLiteral("Actions");
}

QStringList StatusCopy::entries() const {
  // The copy entry stays first: `mouseReleaseEvent` puts its separator after index 0.
  QStringList out{QStringLiteral("Copy for agent")};
  for (const BulkAction& a : bulkActions(status, static_cast<int>(ids_().size()))) out << a.title;
  return out;
}

// An entry is known by its title alone, and one that matches no action does nothing. Copying goes
// by status and asks no confirmation.
void StatusCopy::choose(const QString& entry) {
  if (entry == QLatin1String("Copy for agent")) return m_.copyStatus(status, QGuiApplication::clipboard());
  for (const BulkAction& a : bulkActions(status, static_cast<int>(ids_().size()))) {
    if (a.title != entry) continue;
    if (!confirm()(a)) return;
    // The kesps the column holds now: a refresh while the alert was open may
    // have moved some out of it.
    const QList<qint64> ids = ids_();
    // With nothing left to move, neither a post nor a toast is made.
    if (ids.isEmpty()) return;
    m_.postStatus(ids, a.status);
    m_.toast(bulkToast(static_cast<int>(ids.size()), a.status));
    return;
  }
}

QSize StatusCopy::sizeHint() const {
  const QFontMetricsF fm(Theme::font(12));
  // Left margin 9, the label, a gap of 5, the chevron's 10 and a right margin of 8, the same
  // numbers `paintEvent` draws with. A label 41.3 wide gives 73.3, rounded up to 74, so the
  // chevron starts at 56, clear of the text's end at 50.3.
  return QSize(static_cast<int>(std::ceil(9 + fm.horizontalAdvance(label()) + 5 + 10 + 8)), 24);
}

void StatusCopy::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side, the one-pixel border fills whole pixels instead of blurring over
  // two. At a height of 24 the shape is 23 high with a radius of 11.5, fully round ends.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(BC::line2), 1));
  p.setBrush(QColor(hover_ ? Theme::hover : Theme::field));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setFont(Theme::font(12));
  p.setPen(QColor(hover_ ? Theme::ink : Theme::dim));
  const QFontMetricsF fm(Theme::font(12));
  p.drawText(QRectF(9, 0, fm.horizontalAdvance(label()) + 1, height()), Qt::AlignVCenter, label());
  BoardMarks::draw(p, BMark::chevronDown(false), QRectF(width() - 8 - 10, (height() - 10) / 2.0, 10, 10));
}

void StatusCopy::mouseReleaseEvent(QMouseEvent* event) {
  // A press let go outside the button opens nothing.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  auto* menu = new QMenu(this);
  // `popup` returns at once, so the menu deletes itself on closing; without this, one more would
  // stay with the button after each click.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QStringList list = entries();
  for (int i = 0; i < list.size(); ++i) {
    if (i == 1) menu->addSeparator();
    const QString entry = list[i];
    connect(menu->addAction(entry), &QAction::triggered, this, [this, entry] { choose(entry); });
  }
  menu->popup(mapToGlobal(QPoint(0, height())));
}

void StatusCopy::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}
void StatusCopy::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}
