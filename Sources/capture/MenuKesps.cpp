/*
 * Turns a tap over an open menu into a snapshot, a pick and a note. menuTap() and popupTap() read
 * all they need from the live menu first, then ask for a screenshot; its answer closes the menu,
 * shows the frozen pictures and opens the note or the item picker. noteEnded() drops the pictures
 * and, for the status menu, has restoreMenu() open it again on the same item. watch() and
 * popupWillTrack() must have named the menu before a tap counts, and one reporting flag for each
 * kind of menu keeps a second tap from starting another kesp. Answers may come late, so callbacks
 * hold this object weakly.
 */
#include "capture/MenuKesps.h"

#include "platform/Apps.h"
#include "platform/MainQueue.h"

#include <QCursor>

// The texts MenuKesps.h names, made once at start rather than in every file that includes it.
const QString MenuKesps::kSeparator = QStringLiteral(" \u203A ");
const QString MenuKesps::kMenu = QStringLiteral("Menu");

namespace {

const QString kMenuReport = QStringLiteral("menu report: ");
const QString kOpenAgain = QStringLiteral("menu report: menu open again, ");
const QString kBoardMenuKesp = QStringLiteral("board menu kesp: ");
const QString kFilterPrefix = QStringLiteral("filter:");
constexpr double kClipSeconds = 10.0;

// actionGeometry() answers in the menu's own coordinates; only the corner needs mapping, as the
// size stays the same. The cast is there because Qt takes a non-const pointer.
QRectF globalFrame(const QMenu* menu, const QAction* a) {
  const QRect r = menu->actionGeometry(const_cast<QAction*>(a));
  return QRectF(menu->mapToGlobal(r.topLeft()), r.size());
}

// Each word's first letter upper case, its other letters lower case.
QString capitalised(const QString& text) {
  // Only white space starts a new word: "in progress" becomes "In Progress", while "2nd" stays as
  // it is because the digit has already used up the start.
  QString out = text.toLower();
  bool start = true;
  for (QChar& c : out) {
    if (start && c.isLetter()) c = c.toUpper();
    start = c.isSpace();
  }
  return out;
}

// Null when our own process is not found among the applications; both taps check for that and
// stop.
std::shared_ptr<Snap> ownSnap() {
  const auto own = platform::Apps::shared().application(platform::Apps::shared().ownPid());
  if (!own) return nullptr;
  return Snap::make(*own, std::nullopt);
}

}  // namespace

MenuKesps::MenuKesps(Env e, QObject* parent) : QObject(parent), env(std::move(e)) {}

MenuKesps::~MenuKesps() = default;

QString MenuKesps::menuPath(const QStringList& titles) {
  QStringList parts{kMenu};
  parts += titles;
  return parts.join(kSeparator);
}

// For example, "filter:status" with the item "Done" gives "AXMenuItem 'Done' (Status menu)".
// Without the prefix the label is plain "menu", and without an item the text begins with "AXMenu".
QString MenuKesps::popupElement(const std::optional<QString>& item, const QString& about) {
  const QString label = about.startsWith(kFilterPrefix)
                            ? capitalised(about.mid(kFilterPrefix.size())) + QStringLiteral(" menu")
                            : QStringLiteral("menu");
  if (item) return QStringLiteral("AXMenuItem '") + *item + QStringLiteral("' (") + label + QLatin1Char(')');
  return QStringLiteral("AXMenu (") + label + QLatin1Char(')');
}

QString MenuKesps::plainTitle(const QAction* a) {
  QString t = a->text();
  // A doubled ampersand stands for a real one, so it is parked as a control character while the
  // single mnemonic marks are removed. "Save && &Quit", a tab and "Ctrl+Q" come out as "Save &
  // Quit".
  t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  t.remove(QLatin1Char('&'));
  t.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return t.section(QLatin1Char('\t'), 0, 0);
}

QPointF MenuKesps::panelPlace(const std::optional<QRectF>& item, QPointF pointer) {
  if (!item) return pointer;
  // An item at x 100, 200 wide with its top at 50, puts the panel at (312, 50).
  return QPointF(item->right() + kPanelGap, item->top());
}

void MenuKesps::log(const QString& line) const {
  // Callbacks in env may be unset, and calling an empty std::function throws, so each is tested
  // before use.
  if (env.log) env.log(line);
}

void MenuKesps::watch(QMenu* statusMenu) {
  statusMenu_ = statusMenu;
  if (!statusMenu) return;
  // A new opening of the status menu may be reported again.
  connect(statusMenu, &QMenu::aboutToShow, this, [this] { menuReporting_ = false; });
}

std::vector<QPointer<QAction>> MenuKesps::statusChain() const {
  std::vector<QPointer<QAction>> chain;
  QMenu* menu = statusMenu_;
  // Goes down one menu at a time through the highlighted items. It ends at an item without a
  // submenu, at a submenu that is not open, or at an open one with nothing highlighted; in the
  // last two cases the parent item is the deepest in the chain.
  while (menu && menu->isVisible()) {
    QAction* active = menu->activeAction();
    if (!active) break;
    chain.emplace_back(active);
    menu = active->menu();
  }
  return chain;
}

void MenuKesps::popupWillTrack(QMenu* menu, const QString& about) {
  popup_ = menu;
  popupAbout_ = about;
  popupReporting_ = false;
}

void MenuKesps::popupDidTrack(QMenu* menu) {
  // Compared first, so that the end of an earlier pop-up does not clear a newer one.
  if (popup_ == menu) popup_ = nullptr;
}

void MenuKesps::menuTap() {
  // An unset idle callback counts as not idle, so the tap does nothing.
  if (!statusOpen() || menuReporting_ || !(env.idle && env.idle())) return;
  if (!(env.statusKespsOffered && env.statusKespsOffered())) {
    // Not offered: the menu closes and the problem report starts instead.
    statusMenu_->hide();
    if (env.reportProblem) env.reportProblem();
    return;
  }
  // Stays set until the status menu is about to show again, which also covers the gate case below,
  // where the menu is hidden without a kesp.
  menuReporting_ = true;
  if (env.gateBlocks && env.gateBlocks()) {
    statusMenu_->hide();
    if (env.showBoard) env.showBoard();
    return;
  }
  const std::vector<QPointer<QAction>> chain = statusChain();
  QStringList titles;
  for (const QPointer<QAction>& a : chain) titles << plainTitle(a);
  const QString path = menuPath(titles);
  const QPointF pointer = QCursor::pos();
  std::optional<QRectF> itemFrame;
  if (!chain.empty()) {
    // The deepest item lies in the submenu of the one above it, or in the status menu.
    const QMenu* holder = chain.size() > 1 ? chain[chain.size() - 2]->menu() : statusMenu_.data();
    if (holder) itemFrame = globalFrame(holder, chain.back());
  }
  // Must be read now: menuRects() finds only menus still on screen, and the answer to the
  // screenshot hides them.
  const std::vector<QRectF> rects = MenuFreeze::menuRects();
  // Kept for restoreMenu(), which opens the menu at this same position.
  statusAt_ = statusMenu_->pos();
  log(kMenuReport + path);
  const std::shared_ptr<Snap> snap = ownSnap();
  if (!snap) return;
  snap->forceReport = true;
  if (env.grabClip) snap->clip = env.grabClip();

  const QPointer<MenuKesps> weak(this);
  // Captures copies of what was read, since the answer may come after this function has returned.
  // The chain holds guarded pointers, as menu items may be deleted meanwhile.
  auto go = [weak, snap, chain, path, itemFrame, rects, pointer](std::optional<QImage> picture, QRectF frame) {
    if (!weak) return;
    // Everything was read while the menus were open: now they close.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (*it && (*it)->menu()) (*it)->menu()->hide();
    // Last of all, after its submenus from the deepest up.
    if (weak->statusMenu_) weak->statusMenu_->hide();
    snap->windowID.reset();
    snap->title = path;
    if (picture) {
      snap->image = picture;
      snap->imageFrame = frame;
      snap->frame = frame;
    }
    snap->finishOne();
    snap->finishOne();
    // Shared, because restoreMenu() hands it to delayed callbacks that still need it after
    // menuFreeze_ has been emptied.
    auto freeze = std::make_shared<MenuFreeze>(chain);
    if (picture && !rects.empty()) freeze->show(*picture, frame, rects, itemFrame);
    // Stored even when no picture was shown: noteEnded() reopens the status menu only if there is
    // a freeze, and the freeze carries the chain to highlight.
    weak->menuFreeze_ = freeze;
    weak->log(kMenuReport + QStringLiteral("frozen picture of %1 menu(s)").arg(rects.size()) +
              (freeze->shown() == 0 ? QStringLiteral(" not shown (no screenshot)") : QString()));
    Picked pick;
    pick.kind = Picked::Kind::point;
    if (itemFrame) {
      pick.point = itemFrame->center();
      pick.rect = itemFrame;
    }
    pick.element = path;
    const QPointF at = panelPlace(itemFrame, pointer);
    // Checked again inside, as this object may be gone by the time the call runs.
    platform::onMain([weak, snap, pick, at] {
      if (weak && weak->env.openNote) weak->env.openNote(snap, pick, at);
    });
  };
  if (env.canCapture && env.canCapture() && env.captureScreen) {
    env.captureScreen(pointer, std::move(go));
  } else {
    // Without a screenshot the same steps run with no picture, so the menus still close and the
    // note still opens.
    go(std::nullopt, QRectF());
  }
}

void MenuKesps::popupTap() {
  if (!popup_ || popupReporting_ || !(env.idle && env.idle())) return;
  popupReporting_ = true;
  // A copy of its own, because popupDidTrack() may clear popup_ before the answer comes, and the
  // answer must still hide this menu.
  const QPointer<QMenu> menu = popup_;
  const QAction* active = menu->activeAction();
  std::optional<QString> title;
  std::optional<QRectF> itemFrame;
  // A highlighted separator counts as no item: the element then names the menu alone, and the
  // pointer serves as the place.
  if (active && !active->isSeparator()) {
    title = plainTitle(active);
    itemFrame = globalFrame(menu, active);
  }
  const QPointF pointer = QCursor::pos();
  const std::vector<QRectF> rects = MenuFreeze::menuRects();
  const std::shared_ptr<Snap> snap = ownSnap();
  if (!snap) return;
  if (QWidget* w = env.popupWindow ? env.popupWindow() : nullptr) snap->use(*w);
  // The items are read while the pop-up is still open: the person may pick
  // another than the highlighted one over its frozen picture.
  std::vector<Target> items;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    const QRectF frame = globalFrame(menu, a);
    // An item without an area could not be pointed at in the picture.
    if (!frame.isEmpty()) items.push_back(Target{plainTitle(a), frame});
  }
  if (env.grabClip) snap->clip = env.grabClip();
  const QString element = popupElement(title, popupAbout_);
  log(kBoardMenuKesp + element);

  const QPointer<MenuKesps> weak(this);
  auto go = [weak, menu, snap, element, itemFrame, rects, pointer, items](std::optional<QImage> picture, QRectF frame) {
    if (!weak) return;
    if (menu) menu->hide();
    snap->windowID.reset();
    if (picture) {
      snap->image = picture;
      snap->imageFrame = frame;
      snap->frame = frame;
    }
    snap->finishOne();
    snap->finishOne();
    // Replacing an earlier freeze destroys it, which hides its windows. No chain is given, since a
    // pop-up is not opened again afterwards.
    weak->popupFreeze_ = std::make_unique<MenuFreeze>();
    if (picture && !rects.empty()) weak->popupFreeze_->show(*picture, frame, rects, itemFrame);
    Picked pick;
    pick.kind = Picked::Kind::point;
    pick.point = itemFrame ? itemFrame->center() : pointer;
    pick.rect = itemFrame;
    pick.element = element;
    const QPointF at = panelPlace(itemFrame, pointer);
    platform::onMain([weak, snap, pick, at, items, pointer] {
      if (!weak) return;
      // With nothing to choose from, or no picker set, the note opens at once on the item
      // highlighted at the tap.
      if (items.empty() || !weak->env.pickItem) {
        if (weak->env.openNote) weak->env.openNote(snap, pick, at);
        return;
      }
      // The picker's answer has three outcomes: nothing ends the kesp, a pick of kind window
      // stands for the item highlighted at the tap, and any other pick is used as it is.
      weak->env.pickItem(snap, items, pointer, [weak, snap, pick, at](std::optional<Picked> chosen) {
        if (!weak) return;
        if (!chosen) {
          // Escape: no kesp; the frozen pictures go.
          weak->popupFreeze_.reset();
          weak->popupReporting_ = false;
          return;
        }
        Picked use = *chosen;
        if (chosen->kind == Picked::Kind::window) {
          // Return takes the highlighted item, with what was drawn over it.
          use = pick;
          use.ink = chosen->ink;
        }
        // Beside the chosen rectangle, by the same rule as panelPlace(); without one, the place
        // worked out from the highlighted item or the pointer.
        const QPointF place = chosen->rect ? QPointF(chosen->rect->right() + kPanelGap, chosen->rect->top()) : at;
        if (weak->env.openNote) weak->env.openNote(snap, use, place);
      });
    });
  };
  if (env.canCapture && env.canCapture() && env.captureScreen) {
    env.captureScreen(pointer, std::move(go));
  } else {
    go(std::nullopt, QRectF());
  }
}

void MenuKesps::noteEnded() {
  popupFreeze_.reset();
  // The member is emptied before the reopening starts, so a second call does not open the menu
  // again.
  if (menuFreeze_) restoreMenu(std::exchange(menuFreeze_, nullptr));
}

void MenuKesps::restoreMenu(std::shared_ptr<MenuFreeze> freeze) {
  const QPointer<MenuKesps> weak(this);
  // The pictures stay through this wait and the one in finish, about 120 + 150 = 270 milliseconds
  // after the note ended. If this object is gone by then, releasing the last reference to the
  // freeze hides them through its destructor.
  platform::Scheduler::shared().after(kReopenDelay, [weak, freeze] {
    if (!weak) return;
    // Each way out from here on goes through finish; a plain return would skip both the timed
    // hiding of the pictures and the log line.
    const auto finish = [weak, freeze](const QString& outcome) {
      // The reopened menu has drawn over the pictures by the time they go.
      platform::Scheduler::shared().after(kHidePicturesAfter, [freeze] { freeze->hide(); });
      weak->log(kOpenAgain + outcome);
    };
    QMenu* top = weak->statusMenu_;
    if (!top) return finish(QStringLiteral("did not open"));
    // popup() returns at once, unlike exec(), so the steps below can set the highlight. It also
    // emits aboutToShow, which clears menuReporting_ and lets the reopened menu be reported too.
    top->popup(weak->statusAt_);
    if (!top->isVisible()) return finish(QStringLiteral("did not open"));
    if (freeze->chain.empty()) return finish(QStringLiteral("top menu (nothing was highlighted)"));
    // Qt's own menus take their highlight directly: the item is reached at once.
    QMenu* menu = top;
    QStringList titles;
    for (std::size_t i = 0; i < freeze->chain.size(); ++i) {
      QAction* item = freeze->chain[i];
      // The menu may have changed while the note was open: an item can be deleted, moved, hidden
      // or disabled. The walk then stops, leaving open what it has opened so far; a deleted item
      // is logged with an empty title.
      if (!item || !menu->actions().contains(item) || !item->isVisible() || !item->isEnabled()) {
        return finish(QStringLiteral("top menu only (") + (item ? plainTitle(item) : QString()) +
                      QStringLiteral(" cannot be highlighted)"));
      }
      menu->setActiveAction(item);
      titles << plainTitle(item);
      // Only items above the last have their submenu opened. For Help and then About, Help's
      // submenu opens at Help's top right corner, and About is just highlighted in it.
      if (i + 1 < freeze->chain.size() && item->menu()) {
        QMenu* sub = item->menu();
        sub->popup(menu->mapToGlobal(menu->actionGeometry(item).topRight()));
        menu = sub;
      }
    }
    // Logged in the same form as the path at the tap, so the two lines can be compared.
    finish(menuPath(titles));
  });
}
