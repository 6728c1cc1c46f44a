#pragma once

#include "board/window/BoardWindowKeys.h"
#include "board/window/BoardWindowModel.h"
#include "platform/MainQueue.h"

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class BoardRoot;
class QKeyEvent;
class QMenu;
class QScreen;

// A menu item that runs a closure of its own when chosen. Every menu the
// application builds in code uses it.
class ClosureMenuItem : public QAction {
  Q_OBJECT

 public:
  // `keyEquivalent` is a key sequence text ("1", "Ctrl+,"), empty for none.
  ClosureMenuItem(const QString& title, const QString& keyEquivalent, std::function<void()> act,
                  QObject* parent = nullptr);
  std::function<void()> act;
  void fire();
};

// The board's window. Closing it only hides it (the controller decides);
// Paste with no text field focused goes to the board.
class BoardMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit BoardMainWindow(QWidget* parent = nullptr);
  std::function<bool()> shouldClose;
  std::function<void()> onPaste;
  std::function<void()> onFrameChanged;
  // Paste is enabled when the clipboard holds a picture.
  static bool pasteEnabled();
  // Gives back, while hidden, what only a shown window holds: its window on
  // the display and the picture it is drawn into (4 MB for a window of
  // 1280 x 820). The widgets stay; showing the window makes both again.
  void releaseWhileHidden();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// The application's one board window: made on first use, hidden (not closed)
// when the user closes it, shown again with the same model and views.
class BoardWindowController : public QObject {
  Q_OBJECT

 public:
  // What the controller reaches outside the board window. Unset hooks do
  // nothing (the sign-in gate reads as off).
  struct Hooks {
    // Makes the window's model, on a project and kesp. Required.
    std::function<std::unique_ptr<BoardWindowModel>(std::optional<QString> project, std::optional<qint64> note)>
        makeModel;
    std::function<bool()> gateOn;
    // A board pop-up menu opens and closes (the tap key may make a kesp of it).
    std::function<void(QMenu* menu, const QString& anchor)> popupWillTrack;
    std::function<void(QMenu* menu)> popupDidTrack;
    // A picture pasted on the board with no comment to take it: a new kesp.
    std::function<void(std::optional<QString> project)> notePasted;
    // The board shows: the kesp flow must neither hide nor restore it.
    std::function<void(QWidget* window)> presented;
    // The board hides: the compare view's cache goes.
    std::function<void()> hidden;
    // A sheet shows or changes its size (its card, in screen coordinates),
    // or goes (nothing): the guide's card keeps out of its way meanwhile.
    std::function<void(std::optional<QRectF> card)> sheetShown;
    // The kesp page: a capture attached to a kesp (project id, number,
    // title), and an address the desktop opens.
    std::function<void(const QString& project, qint64 id, const QString& title)> startAttachCapture;
    std::function<void(const QUrl& url)> openExternal;
    // The window is shown and has settled: lets go of what opening it read
    // back of the libraries' tables. Set (unlike the others): the tables
    // let go of off the main thread.
    std::function<void()> releaseLaunchTables = &BoardWindowController::releaseLaunchTablesInBackground;
  };
  static Hooks& hooks();
  // The libraries' tables (platform/LaunchPages.h) let go of on the worker pool.
  static void releaseLaunchTablesInBackground();

  static constexpr QSize kContentSize{1280, 820};
  static constexpr QSize kMinimumFull{680, 500};
  static constexpr QSize kMinimumAfterCompact{860, 520};
  static constexpr QSize kCompactSize{460, 420};
  static constexpr QSize kMinimumCompact{440, 390};
  static constexpr int kScreenMargin = 40;
  static constexpr QRect kAssumedScreen{0, 0, 1440, 900};
  static constexpr std::chrono::milliseconds kSpotlightPoll{150};
  static constexpr int kSpotlightTicks = 40;
  // A moved or resized frame is stored once the window has rested this long.
  static constexpr std::chrono::milliseconds kFrameSaveDelay{400};
  // Opening the window reads back some of the libraries' tables of symbols
  // that the idle application let go of (platform/LaunchPages.h), megabytes
  // that the window then holds for nothing; once it has been shown this
  // long, its list is in and drawn, and they are let go of again.
  static constexpr std::chrono::milliseconds kReleaseTablesAfterShown{2000};
  static const QString kAutosaveName;
  static const QString kTitle;

  // The one live controller, or none before the first show.
  static BoardWindowController* shared();
  // Opens the board, optionally on a project and a kesp.
  static void show(std::optional<QString> project = std::nullopt, std::optional<qint64> note = std::nullopt);
  // Opens the board on a project, selects the kesp and calls `found` once
  // with its row's screen rectangle and the window's frame once it settled.
  static void spotlight(const QString& project, std::optional<qint64> note,
                        std::function<void(QRectF row, QRect window)> found);
  // Really closes the window and forgets the controller (the process ends,
  // or a test starts afresh).
  static void closeShared();

  // The full size on a screen when no frame is saved: the visible area less
  // 40 points each way, at most 1280 x 820, centred.
  static QRect fullFrame(const QRect& visible);
  static QRect compactFrame(const QRect& visible);

  ~BoardWindowController() override;

  BoardWindowModel& model() { return *model_; }
  BoardMainWindow* window() const { return window_; }
  BoardRoot* hosting() const { return hosting_; }
  bool compactSignIn() const { return compactSignIn_; }

  void present();
  void syncSignInWindowSize(bool animated);
  bool windowShouldClose();
  void openSettings();

  // The keys of the window; true when the board consumed the key.
  bool handleKey(QKeyEvent* event);
  // The key press and the board's state as the key rules see them.
  static BoardKeyPress keyPress(const QKeyEvent* event);
  BoardKeyState keyState() const;
  // Carries out a key's action; answers whether the key was consumed.
  bool perform(const BoardKeyAction& action);

  // The pickers.
  void popMenu(const QString& kind, qint64 note, const QString& anchor);
  // The picker's menu without popping it.
  QMenu* pickerMenu(const QString& kind, qint64 note);
  static QMenu* filterMenu(BoardWindowModel& model, const QString& field);
  // Menu items for picker entries; `choose` runs for the chosen one.
  static QMenu* buildMenu(const QList<PickerItem>& items, const std::function<void(const PickerItem&)>& choose);
  void pop(QMenu* menu, const QString& anchor, qint64 note);
  // Where `pop` opens a menu for that anchor, in the hosting view; none when
  // neither the anchor nor the kesp's row is known.
  std::optional<QPoint> anchorPoint(const QString& anchor, qint64 note) const;
  // Where a menu of `menu`'s size opens from a view at `anchor` (both on the
  // screen): at the view's left edge, kMenuGap below it; above it instead
  // when `room`, the screen's free area, has no space below but has above.
  static constexpr int kMenuGap = 4;
  static QPoint menuPoint(const QRect& anchor, const QSize& menu, const QRect& room);
  using Entry = std::optional<std::pair<QString, std::function<void()>>>;  // none: a separator
  static void popMenu(const QList<Entry>& entries, const QString& anchor);
  static void popItems(const QList<QAction*>& items, const QString& anchor);

  void installMainMenu();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The frame of that anchor, else of the kesp's row, in the window content's coordinates.
  std::optional<QRectF> anchorFrame(const QString& anchor, qint64 note) const;
  BoardWindowController(std::optional<QString> project, std::optional<qint64> note);
  QRect visibleArea() const;
  void applyFullFrame();
  void saveFrame();
  void paste();
  void followAppearance();

  std::unique_ptr<BoardWindowModel> model_;
  BoardMainWindow* window_ = nullptr;
  BoardRoot* hosting_ = nullptr;
  bool keyMonitor_ = false;
  QMetaObject::Connection defaultsObserver_;
  bool compactSignIn_ = false;
  QString autosaveName_;
  bool restoringFrame_ = false;
  std::optional<platform::TimerId> frameTimer_;
  std::optional<platform::TimerId> releaseTimer_;
};
