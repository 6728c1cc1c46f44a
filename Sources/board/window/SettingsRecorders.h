#pragma once

#include "keys/Recorders.h"
#include "keys/Shortcuts.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QKeyEvent;
class QLabel;

// The click-to-record fields of the settings sheet. While one listens it
// takes every key press this application receives (none reaches anything
// else, no shortcut of the window fires) and raises `Shortcuts::capturing`,
// so the global shortcuts let the keys pass.
class KeyRecorderBase : public QWidget {
  Q_OBJECT

 public:
  explicit KeyRecorderBase(QWidget* parent = nullptr);
  ~KeyRecorderBase() override;

  bool recording() const { return recording_; }
  void start();
  void stop();
  // One key press or release while listening, as the application gives it.
  void feed(const QKeyEvent& event);
  // Called after every start and stop.
  std::function<void()> stateChanged = [] {};

 protected:
  // One key press while listening: its key code and flag word (with the sides).
  virtual void keyDown(std::uint16_t keyCode, std::uint64_t flags) = 0;
  virtual QString text() const = 0;
  virtual QColor textColor() const = 0;
  virtual QColor fill() const = 0;
  virtual int minimumTextWidth() const = 0;
  void refresh();

  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  bool hovered_ = false;

 private:
  bool recording_ = false;
  Recorder::ModifierSides sides_;
};

// Records one plain key into a key-code binding (the record key).
class SingleKeyRecorder : public KeyRecorderBase {
  Q_OBJECT

 public:
  SingleKeyRecorder(std::function<std::uint16_t()> get, std::function<void(std::uint16_t)> set,
                    QWidget* parent = nullptr);

 protected:
  void keyDown(std::uint16_t keyCode, std::uint64_t flags) override;
  QString text() const override;
  QColor textColor() const override;
  QColor fill() const override;
  int minimumTextWidth() const override { return 64; }

 private:
  std::function<std::uint16_t()> get_;
  std::function<void(std::uint16_t)> set_;
};

// Records the global shortcut of one action, with a button that clears it.
class ShortcutRecorder : public QWidget {
  Q_OBJECT

 public:
  ShortcutRecorder(Shortcuts& shortcuts, ShortcutAction action, QString placeholder, QWidget* parent = nullptr);
  // The field may still stop (and report) while its children go.
  ~ShortcutRecorder() override;
  class Field;
  Field* field() const { return field_; }
  QWidget* clearButton() const { return clear_; }
  // Says who else uses the shortcut, shown only for a taken one.
  QLabel* warning() const { return warning_; }
  // Shows the clear button only while not recording and with a shortcut.
  void refresh();

 private:
  Shortcuts& shortcuts_;
  ShortcutAction action_;
  QString placeholder_;
  Field* field_;
  QWidget* clear_;
  QLabel* warning_;
};

class ShortcutRecorder::Field : public KeyRecorderBase {
  Q_OBJECT

 public:
  Field(ShortcutRecorder& owner, Shortcuts& shortcuts, ShortcutAction action, QString placeholder);

 protected:
  void keyDown(std::uint16_t keyCode, std::uint64_t flags) override;
  QString text() const override;
  QColor textColor() const override;
  QColor fill() const override;
  int minimumTextWidth() const override { return 96; }

 private:
  Shortcuts& shortcuts_;
  ShortcutAction action_;
  QString placeholder_;
};
