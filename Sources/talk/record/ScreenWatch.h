#pragma once

// The screen watch of a talk: it follows the application in front through
// the accessibility interface and reports each change a person would notice
// (a dialog, sheet, panel or window opening, another application coming to
// the front, a page loading, a window's title changing, another window
// taking the focus) as a short sentence with its kind and rectangle.
//
// The accessibility work runs on a thread of its own, so that a slow or
// hanging application never holds up the main thread; every report is
// handed to the main thread.

#include "platform/Subscription.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ScreenWatch {
 public:
  using OnChange = std::function<void(const QString& kind, const QString& what, const std::optional<QRectF>& rect)>;

  // Texts longer than this are cut in the sentences.
  static constexpr int kQuoteMax = 80;
  // Windows smaller than this are tooltips and the like, not changes.
  static constexpr double kMinWidth = 80;
  static constexpr double kMinHeight = 40;

  ScreenWatch();
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // Receives every report on the main thread. Set before `start`.
  OnChange onChange = [](const QString&, const QString&, const std::optional<QRectF>&) {};

  // Watches the application in front, or the one with `fallback` as process
  // id when the front one is this program or no regular application, and
  // follows switches to other applications until `stop`. Main thread.
  void start(std::optional<std::int32_t> fallback);
  // Ends following switches and stops watching. Main thread.
  void stop();

  // ": '<text>'", cut to 79 characters and "..." beyond 80; nothing for no text.
  static QString quoted(const std::optional<QString>& text);

  // Waits until the watch thread has done what was asked of it (tests).
  static void sync();

  // The watched application's process id, 0 when none (read on the watch thread).
  std::int32_t watchedPid() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::Subscription activation_;
};
