#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

#include <QWidget>

// Asking for Screen Recording or Accessibility from the status menu, by the
// key of the desktop's settings page (`SettingsPage::screenCapture`,
// `SettingsPage::accessibility`).
//
// On X11 screen capture needs no grant; Accessibility is the desktop's
// switch for accessibility support, which the click itself may turn on. When
// it is still off a while later, the desktop's accessibility settings open.
// In every case the permission guide panel follows 0.7 s later (unless the
// permission is on by then); `onBack` runs when that panel is closed by its
// button or gives up.
void askPermission(const QString& pane, std::function<void()> onBack = {});

// The asking alone, with the page opener as a parameter so that it can be
// followed without a desktop. Runs on the main thread.
void askPermission(const QString& pane, const std::function<void(const QString& pane)>& openPane);

// The small panel that tells the person which switch to turn on, over the
// lower part of the desktop's settings window (or at the bottom of the
// screen while there is none). It checks every 0.25 s, closes itself once
// the permission is on, and gives up after 300 s. At most one is shown.
class PermissionHelper {
 public:
  // Closes the current panel, then shows one for `pane` unless its
  // permission is already on.
  static void show(const QString& pane, std::function<void()> onBack);
  // The panel on screen, if any.
  static PermissionHelper* current();
  // Closes the current panel without its back action.
  static void closeCurrent();

  // Stops the check, hides the panel, and drops `current` when it is this one.
  void close();
  QWidget* panel() const { return panel_; }
  const QString& pane() const { return pane_; }

  ~PermissionHelper();

  // --- The rules -------------------------------------------------------------
  static constexpr qreal kWidth = 470;
  static constexpr qreal kMinDockedWidth = 360;
  // The panel's height for a pane (48, or 98 for screen capture).
  static qreal heightFor(const QString& pane);
  // The panel's frame: inside the bottom of the settings window, right of its
  // sidebar; without one, centred at the bottom of `screenVisible` when it
  // was never placed or was docked last; otherwise nothing (it stays).
  // `docked` follows the answer.
  static std::optional<QRectF> place(const std::optional<QRectF>& settings, const std::optional<QRectF>& screenVisible,
                                     bool placedBefore, bool& docked, qreal height);
  // The guide's sentence, with its bold runs as rich text.
  static QString text(const QString& pane);

 private:
  PermissionHelper(const QString& pane, std::function<void()> onBack);
  void check();
  void placeNow();
  void back();

  QString pane_;
  std::function<void()> onBack_;
  QPointer<QWidget> panel_;
  std::uint64_t timer_ = 0;
  qint64 opened_ = 0;
  bool placed_ = false;
};
