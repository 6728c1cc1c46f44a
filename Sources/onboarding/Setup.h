#pragma once

#include "onboarding/SetupRules.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class ActionButton;
class Box;
class PenView;
class QLabel;

// The set-up window's own window: it takes the keyboard and is moved by
// dragging its background.
class SetupWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SetupWindow(QWidget* content);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The permission set-up window: three numbered rows (Accessibility, Screen
// Recording, Microphone & Speech), re-checked every second. When a
// permission that needs a restart turns on while it is open, it says so and
// restarts ostrevin 1.2 s later. Main thread only.
class Setup : public QObject {
  Q_OBJECT

 public:
  // `perms`: fixed answers (screen recording, accessibility) instead of asking.
  explicit Setup(std::optional<std::pair<bool, bool>> perms = std::nullopt, QObject* parent = nullptr);
  ~Setup() override;

  std::function<void()> onDone = [] {};
  std::function<void()> onLater = [] {};
  std::function<void()> onRestart;  // default: ostrevin restarts itself

  void show();
  // Stops the check and drops the window.
  void close();

  // What tests read and press.
  Box* root() const { return root_; }
  QWidget* window() const { return window_; }
  ActionButton* allowButton(int row) const;  // 0, 1, 2 (voice)
  ActionButton* continueButton() const { return primary_; }
  ActionButton* skipScreenButton() const { return skip_; }
  ActionButton* skipVoiceButton() const { return skipVoice_; }
  ActionButton* restartButton() const { return restartButton_; }
  QLabel* foot() const { return foot_; }
  QLabel* waitingLabel() const { return waiting_; }
  bool asked() const { return asked_; }
  // The close cross.
  void confirmClose();
  // The question asked before closing without Accessibility: true to close.
  static std::function<bool(QWidget* parent)>& stopQuestion();
  // The re-check, run every second while shown.
  void check();

  static constexpr auto kCheckInterval = std::chrono::milliseconds(1000);
  static constexpr auto kRestartDelay = std::chrono::milliseconds(1200);

 private:
  struct Row {
    QLabel* status = nullptr;
    PenView* mark = nullptr;
    ActionButton* allow = nullptr;
    QLabel* detail = nullptr;
    std::function<bool()> granted;
  };
  void build();
  void update();
  void allow(int row);
  void requestVoice();
  void explain(const QString& sentence);
  void finish(const QString& skippedKey);
  SetupRules::Granted granted() const;
  void placeStatus(Row& row);

  const std::optional<std::pair<bool, bool>> fixedPerms_;
  Box* root_ = nullptr;
  QPointer<SetupWindow> window_;
  std::vector<Row> rows_;
  Row voiceRow_;
  QLabel* waiting_ = nullptr;
  QLabel* foot_ = nullptr;
  ActionButton* restartButton_ = nullptr;
  ActionButton* primary_ = nullptr;
  ActionButton* skip_ = nullptr;
  ActionButton* skipVoice_ = nullptr;
  std::vector<bool> base_;
  std::uint64_t timer_ = 0;
  bool asked_ = false;
  bool restarting_ = false;
};
