#pragma once

// The desktop a window benchmark draws on, as a person's window is drawn: a
// private Xvfb (1920x1080) with openbox, and a session bus that is not there
// (so that none is started on the display's behalf). BENCH_OFFSCREEN=1 puts
// the benchmark on Qt's offscreen platform instead. Made before the
// application object; stops what it started when it goes.

#include "BenchHelper.h"
#include "BenchScreen.h"

#include <QString>

#include <cstdio>
#include <memory>

class BenchDesktop {
 public:
  // `home` is a folder of the benchmark's own, for the bus that is not there.
  explicit BenchDesktop(const QString& home) {
    offscreen_ = qEnvironmentVariableIntValue("BENCH_OFFSCREEN") != 0;
    if (offscreen_) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      ok_ = true;
      return;
    }
    xvfb_ = std::make_unique<benchscreen::Xvfb>();
    if (xvfb_->display().isEmpty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return;
    }
    qputenv("DISPLAY", xvfb_->display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=%1/no-bus").arg(home).toLocal8Bit());
    openbox_ = std::make_unique<BenchHelper>(QStringLiteral("openbox"), QStringList{"--sm-disable"});
    ok_ = openbox_->ok() && benchscreen::windowManagerRuns(xvfb_->display(), BenchHelper::kStartTimeoutMs);
    if (!ok_) std::fprintf(stderr, "openbox did not start\n");
  }
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;

  bool ok() const { return ok_; }
  // What the benchmark draws on, for its report.
  const char* name() const {
    return offscreen_ ? "the offscreen platform" : "a private Xvfb 1920x1080 with openbox";
  }

 private:
  bool offscreen_ = false;
  bool ok_ = false;
  std::unique_ptr<benchscreen::Xvfb> xvfb_;
  std::unique_ptr<BenchHelper> openbox_;  // stopped before its display
};
