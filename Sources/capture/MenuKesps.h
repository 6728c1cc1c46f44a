#pragma once

#include "capture/MenuFreeze.h"
#include "kesp/Context.h"
#include "kesp/Picked.h"
#include "overlay/OverlayRules.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Kesps of ostrevin's own open menus: the tray's status menu with its
// submenus, and the board window's pop-up menus. A tap of the tap key over
// one makes a kesp whose picture shows the menu as it was, whose place is
// the highlighted item and whose element names it; the menu stays in sight
// as a frozen picture while the note is written, and the status menu opens
// again on its item afterwards. Qt's own menus tell which item is
// highlighted and where, so no accessibility look-up is needed. Main thread only.
class MenuKesps : public QObject {
  Q_OBJECT

 public:
  struct Env {
    // A menu kesp may start now: no note, no overlay, no kesp under way.
    std::function<bool()> idle;
    // Menu kesps of the status menu are offered (signed in, with the feedback project).
    std::function<bool()> statusKespsOffered;
    // The sign-in gate blocks kesps.
    std::function<bool()> gateBlocks;
    std::function<void()> showBoard;
    // The problem report, for a tap over the status menu when its kesps are not offered.
    std::function<void()> reportProblem;
    // Screen Recording is granted.
    std::function<bool()> canCapture;
    // A picture of the display under a point and that display's frame.
    std::function<void(QPointF, std::function<void(std::optional<QImage>, QRectF)>)> captureScreen;
    // The promise of the screen's last seconds; null while Replay is not running.
    std::function<std::shared_ptr<ClipFuture>()> grabClip;
    // The board window, else ostrevin's window under the pointer (for a pop-up's snapshot).
    std::function<QWidget*()> popupWindow;
    // Opens the note of a menu kesp (the kesp is under way from this call on).
    std::function<void(std::shared_ptr<Snap>, Picked, QPointF at)> openNote;
    // Lets the person pick among a frozen pop-up's items (the kesp is under
    // way from this call on); `done` gets the pick, or nothing after Escape,
    // once the kesp has stopped being under way. Unset: the note opens at once.
    std::function<void(std::shared_ptr<Snap>, std::vector<Target> items, QPointF pointer,
                       std::function<void(std::optional<Picked>)> done)>
        pickItem;
    std::function<void(const QString&)> log;
  };

  static constexpr double kPanelGap = 12;
  static constexpr auto kReopenDelay = std::chrono::milliseconds(120);
  static constexpr auto kHidePicturesAfter = std::chrono::milliseconds(150);
  static const QString kSeparator;
  static const QString kMenu;

  explicit MenuKesps(Env env, QObject* parent = nullptr);
  ~MenuKesps() override;

  Env env;

  // Follows the status menu and its submenus.
  void watch(QMenu* statusMenu);
  bool statusOpen() const { return statusMenu_ && statusMenu_->isVisible(); }
  QMenu* statusMenuWatched() const { return statusMenu_; }
  // The board window's pop-up menus: just before one pops up under an
  // anchor, and once it returned.
  void popupWillTrack(QMenu* menu, const QString& about);
  void popupDidTrack(QMenu* menu);
  QMenu* popup() const { return popup_; }

  // A tap over the open status menu, or over the open board pop-up.
  void menuTap();
  void popupTap();
  // The note of a menu kesp ended: the pop-up's pictures go; the status menu
  // opens again on its item, then its pictures go.
  void noteEnded();

  // "Menu › Help › How ostrevin works"; "Menu" alone for no items.
  static QString menuPath(const QStringList& titles);
  // "AXMenuItem 'Done' (Status menu)"-like texts of a pop-up kesp.
  static QString popupElement(const std::optional<QString>& item, const QString& about);
  // A menu item's title without its mnemonic marks and shortcut text.
  static QString plainTitle(const QAction* action);
  // Where the note panel goes: right of the item, at its top; the pointer without an item.
  static QPointF panelPlace(const std::optional<QRectF>& item, QPointF pointer);

  // For those who look: the frozen pictures now, and the last reopening's outcome.
  const MenuFreeze* statusFreeze() const { return menuFreeze_.get(); }
  const MenuFreeze* popupFreeze() const { return popupFreeze_.get(); }

 private:
  // The highlighted items from the status menu down, and the deepest menu holding one.
  std::vector<QPointer<QAction>> statusChain() const;
  void restoreMenu(std::shared_ptr<MenuFreeze> freeze);
  void log(const QString& line) const;

  QPointer<QMenu> statusMenu_;
  QPoint statusAt_;
  bool menuReporting_ = false;
  QPointer<QMenu> popup_;
  QString popupAbout_;
  bool popupReporting_ = false;
  std::unique_ptr<MenuFreeze> popupFreeze_;
  std::shared_ptr<MenuFreeze> menuFreeze_;
};
