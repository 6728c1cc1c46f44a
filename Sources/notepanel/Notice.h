#pragma once

#include <QString>

#include <functional>
#include <optional>

// A row of the note panel that says why part of a kesp will be missing and
// offers one button that fixes it. Two notices with the same text are the
// same notice.
struct Notice {
  QString text;
  QString button;
  QString hint;
  std::function<void()> action = [] {};

  static Notice screen();
  static Notice access();
  static Notice mic();
  static Notice speech();
  static Notice captureFailed(const std::optional<QString>& reason);
  // A browser that keeps its pages from us until it starts again with its
  // accessibility on; the button copies that command line.
  static Notice pagesHidden(const QString& appName, const QString& executable);
  // A browser page that shows a video the browser has no DevTools port open
  // to read; the button copies the command line that opens one.
  static Notice devToolsPortMissing(const QString& appName, const QString& executable);
};

// The row's shape: one line when text, button and hint fit in 592 points,
// else two with the hint under the text.
struct NoticeRowLayout {
  bool twoLines = false;
  int height = 32;
  double centreY = 16;
};
NoticeRowLayout noticeRowLayout(double textWidth, double buttonWidth, double hintWidth);
