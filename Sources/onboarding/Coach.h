#pragma once

#include "onboarding/CoachKeys.h"
#include "onboarding/CoachPlace.h"
#include "onboarding/CoachRules.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Box;
class Setup;

// The guide card's window: it never takes the keyboard from the application
// the person works in, floats above normal windows, and is moved by dragging
// its background, within the screen.
class CoachPanel : public QWidget {
  Q_OBJECT

 public:
  CoachPanel();
  std::function<void()> willMove;
  std::function<void()> didMove;
  // Where a drag may put the card: the origin for the one it asks for.
  std::function<QPointF(const QRectF& wanted)> keepInside;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The pointer's place on the card while it is dragged.
  std::optional<QPointF> grab_;
};

// The onboarding guide: a small card that walks a new person through a quick
// kesp, a drawn and spoken kesp and the hand-off to a coding agent, following
// the kesp flow the shell reports. It changes nothing in that flow. Main
// thread only.
class Coach : public QObject {
  Q_OBJECT

 public:
  // `perms`: fixed answers (screen recording allowed, everything else
  // allowed) instead of asking the desktop; the shell passes none.
  explicit Coach(std::optional<std::pair<bool, bool>> perms = std::nullopt, QObject* parent = nullptr);
  ~Coach() override;

  // --- What the shell wires ---
  std::function<void(std::optional<QString> project)> onBoard = [](std::optional<QString>) {};
  std::function<void()> onSettings = [] {};
  std::function<void(const QString& project, std::optional<qint64> id, std::function<void(QRectF row, QRectF window)>)>
      onSpot = [](const QString&, std::optional<qint64>, std::function<void(QRectF, QRectF)>) {};
  std::function<void()> onClose = [] {};
  std::function<void()> onRestart;  // default: ostrevin restarts itself
  // Where the tray icon is, when the desktop tells (the hint's anchor and the home screen).
  std::function<std::optional<QRectF>()> trayGeometry = [] { return std::optional<QRectF>(); };
  // The person's keys; by default the tap key and the shortcuts of this process.
  std::function<CoachKeys::Setting()> keySetting;

  // --- Entry points ---
  void start();
  void go(const CoachRules::State& state);
  void pointing();
  void recording();
  void writing(std::optional<QRectF> avoidRect);
  void avoid(const QRectF& rect);
  // A sheet of the board (Settings, Plugins …) shows, in screen coordinates,
  // or went (nothing): the card keeps clear of it, or, where no place is
  // clear, stays out of sight until it goes.
  void makeRoomFor(std::optional<QRectF> sheet);
  void wrongKey(const QString& name);
  void openSetup();
  void close();
  // The shell's saved and cancelled kesps, under the guide-active rule.
  // `withRecording`: the saved kesp carries a recording.
  void saved(const CoachRules::CoachNote& note, bool withRecording);
  void cancelled();
  // Shows the card at home in `tryIt`.
  void showCard();
  // The first appearance: the tray hint once, else the card.
  void introduceGuide();
  // Refilled with the current keys (after the tap key or a shortcut changed).
  void refreshKeys();
  void skipped();

  // --- What tests and the shell read ---
  const CoachRules::Progress& progress() const { return progress_; }
  CoachRules::StateKind state() const { return progress_.state.kind; }
  CoachPanel* panel() const { return panel_; }
  Box* root() const { return root_; }
  Setup* setup() const { return setup_.get(); }
  QWidget* menuHint() const { return menuHint_; }
  bool away() const { return away_; }
  bool leaving() const { return progress_.leaving; }
  bool passesInput() const { return passesInput_; }
  // Closes the tray hint when it is open, and shows the card instead.
  void closeHint();
  std::optional<QPointF> homeCorner() const;
  void move(QPointF origin);
  void moveAway(const std::vector<QPointF>& candidates);
  void flash();
  bool screenAllowed() const;

  static constexpr int kWidth = 396;

 private:
  void fill(const CoachRules::Card& card);
  QWidget* extraView(CoachRules::Extra extra);
  void act(CoachRules::Action action);
  void handoffAndSpotlight(const CoachRules::CoachNote& note);
  void resizeKeepingBottom(int height);
  bool othersAllowed() const;
  std::vector<CoachPlace::Screen> screens() const;
  void openSetupWindow(bool closeAfter);
  CoachKeys::Setting currentKeys() const;

  const std::optional<std::pair<bool, bool>> fixedPerms_;
  CoachRules::Progress progress_;
  QPointer<CoachPanel> panel_;
  Box* root_ = nullptr;
  std::unique_ptr<Setup> setup_;
  QPointer<QWidget> menuHint_;
  bool placing_ = false;
  bool dragging_ = false;
  bool away_ = false;
  bool passesInput_ = false;
  bool hiddenForSheet_ = false;
  std::optional<QPointF> plannedOrigin_;
  QString lastHandoffProject_;
};
