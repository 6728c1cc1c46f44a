#pragma once

#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QWidget>

class BoardDetail;
class PenButton;
class BMarkView;
class BoardMain;
class BoardSidebar;
class CloudSheet;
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
  static QSizeF cardSize(const QString& text, const std::optional<QString>& label);
  static constexpr qreal kBelow = 18;
  // Where the action button lies on a card of that size.
  static QRectF buttonRect(const QSizeF& card, const QString& text, const QString& label);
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
class BoardRoot : public QWidget {
  Q_OBJECT

 public:
  explicit BoardRoot(BoardWindowModel& model, QWidget* parent = nullptr);

  // What the main column holds.
  enum class Content { serverState, inbox, detail, main };
  static Content contentFor(BoardWindowModel::Server server, const std::optional<QString>& projectId,
                            bool openKespLoaded);
  Content content() const;

  ServerState* serverState() const { return serverState_; }
  BoardToast* toast() const { return toast_; }
  BoardMain* main() const { return main_; }
  InboxView* inbox() const { return inbox_; }
  BoardDetail* detail() const { return detail_; }
  BoardSidebar* sidebar() const { return sidebar_; }
  // The main column: everything right of the sidebar and its rule.
  QRect mainRect() const;
  ZoomOverlay* zoom() const { return zoom_; }
  // The board's one sheet, over everything but the toast.
  CloudSheet* sheet() const { return sheet_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void place();
  BoardWindowModel& m_;
  BoardSidebar* sidebar_;
  ServerState* serverState_;
  BoardMain* main_;
  InboxView* inbox_;
  BoardDetail* detail_;
  ZoomOverlay* zoom_;
  CloudSheet* sheet_;
  BoardToast* toast_;
  std::optional<QString> shownTheme_;
};
