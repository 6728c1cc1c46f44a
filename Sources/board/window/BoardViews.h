#pragma once

#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QWidget>

#include <limits>
#include <memory>

class BoardDetail;
class PenButton;
class BMarkView;
class BoardMain;
class BoardSidebar;
class CloudSheet;
struct DetailActions;
class InboxView;
class ZoomOverlay;

// What the server-state page says for each state of the board.
struct ServerStateTexts {
  QString title;
  QString body;
  std::optional<QString> detail;  // the reason the board is down
  bool tryAgain = false;
};
ServerStateTexts serverStateTexts(BoardWindowModel::Server server, const QString& message);

extern const QString kBoardStarting;
extern const QString kBoardStartingBody;
extern const QString kBoardNotRunning;
extern const QString kBoardNotRunningBody;
extern const QString kTryAgain;

// The page shown in place of the kesps while the board loads, starts or is
// down. "Try again" only asks the model to load again.
class ServerState : public QWidget {
  Q_OBJECT

 public:
  explicit ServerState(BoardWindowModel& model, QWidget* parent = nullptr);
  ServerStateTexts texts() const;
  PenButton* tryAgainButton() const { return tryAgain_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  // The stack's items from the top, centred: the mark, then the texts.
  qreal stackTop() const;
  BoardWindowModel& m_;
  BMarkView* mark_;
  PenButton* tryAgain_;
};

// The toast at the bottom of the board: its text and an optional action
// button; the button hides the toast first and then runs the action.
class BoardToast : public QWidget {
  Q_OBJECT

 public:
  explicit BoardToast(BoardWindowModel& model, QWidget* parent = nullptr);
  // The card's size for a text and an optional button label.
  // Wider than `maxWidth`, the text wraps onto more lines: a toast in the
  // compact sign-in window is read whole, never cut at its ends.
  static QSizeF cardSize(const QString& text, const std::optional<QString>& label,
                         qreal maxWidth = std::numeric_limits<qreal>::max());
  static constexpr qreal kBelow = 18;
  // Where the action button lies on a card of that size.
  static QRectF buttonRect(const QSizeF& card, const QString& text, const QString& label);
  // The text's own box inside a card of `card`'s size.
  static QRectF textRect(const QSizeF& card, const std::optional<QString>& label);
  // Presses the action button, as a click on it does.
  void pressAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  BoardWindowModel& m_;
};

// The root of the board window: the sidebar, a rule, and the main column,
// with the server state in it while the board is not up, the picture zoom
// over the whole row while the model holds something to zoom, and the toast
// over it all. The kesp page stands in the main column while a kesp is open;
// the sheet lies over everything but the toast.
//
// A window opened on a project shows only the sidebar and the list, so the
// inbox, the kesp page, the zoom and the sheet are made when the model first
// asks for them (or a getter is called) and kept from then on.
// The first-run sign-in card as the sync feature makes it, and whether its
// gate is on; the board shows the card in place of everything while the gate
// is on and nobody is signed in. Unset, there is no gate.
using SignInGateMaker = std::function<QWidget*(BoardWindowModel& model, QWidget* parent)>;
SignInGateMaker& signInGateMaker();
std::function<bool()>& signInGateOn();
// Whether the card stands in place of the board: the gate on, nobody signed
// in, and the settings not open. The settings hold the sync address, so a
// mistyped or unreachable one is mended there, never only in the file.
bool signInGateShown(const BoardWindowModel& model, bool gateOn);

class BoardRoot : public QWidget {
  Q_OBJECT

 public:
  explicit BoardRoot(BoardWindowModel& model, QWidget* parent = nullptr);
  ~BoardRoot() override;

  // What the main column holds.
  enum class Content { serverState, inbox, detail, main };
  static Content contentFor(BoardWindowModel::Server server, const std::optional<QString>& projectId,
                            bool openKespLoaded);
  Content content() const;

  ServerState* serverState() const { return serverState_; }
  BoardToast* toast() const { return toast_; }
  BoardMain* main() const { return main_; }
  BoardSidebar* sidebar() const { return sidebar_; }
  // The views made on first use: each getter makes its view if it is not
  // there yet.
  InboxView* inbox();
  BoardDetail* detail();
  ZoomOverlay* zoom();
  // The board's one sheet, over everything but the toast.
  CloudSheet* sheet();
  // What the kesp page asks of the application, kept for a page made later.
  void setDetailActions(const DetailActions& actions);
  // The main column: everything right of the sidebar and its rule.
  QRect mainRect() const;
  // The sign-in card, while it shows.
  QWidget* signInGate() const { return gate_ && gate_->isVisible() ? gate_.data() : nullptr; }
  // Called when the card comes or goes, so that the window takes its size.
  std::function<void()> gateChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void place();
  void adopt();
  BoardWindowModel& m_;
  BoardSidebar* sidebar_;
  ServerState* serverState_;
  BoardMain* main_;
  InboxView* inbox_ = nullptr;
  BoardDetail* detail_ = nullptr;
  ZoomOverlay* zoom_ = nullptr;
  CloudSheet* sheet_ = nullptr;
  QPointer<QWidget> gate_;
  BoardToast* toast_;
  std::unique_ptr<DetailActions> detailActions_;
  QMetaObject::Connection follow_;
  bool syncing_ = false;
  bool gateShown_ = false;
  std::optional<QString> shownTheme_;
};
