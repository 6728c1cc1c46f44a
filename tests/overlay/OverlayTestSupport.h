#pragma once

#include "kesp/Context.h"
#include "overlay/Overlay.h"
#include "platform/WorkPool.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakePanels.h"
#include "platform/fake/ManualScheduler.h"

#include "support/QStringPrint.h"

#include <QString>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// A fake desk with one application, "Editor", whose window "Doc" at
// (100, 100, 600, 400) holds a group with two buttons, Save and Open; a
// manual clock; and the overlay's window-server calls recorded.
struct OverlayDesk {
  static constexpr std::int32_t kPid = 4242;
  static constexpr platform::WindowId kWindow = 10;
  static inline const QRectF kWindowFrame{100, 100, 600, 400};
  static inline const QRectF kGroupFrame{120, 120, 300, 200};
  static inline const QRectF kSave{150, 150, 80, 30};
  static inline const QRectF kOpen{250, 150, 80, 30};

  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  platform::fake::ScopedFakePanels panels;
  AXElement app, window, group, save, open;

  OverlayDesk() {
    platform::fake::FakeDesktop& d = fake.desktop;
    d.addApp({kPid, "Editor", "org.example.Editor", true, {}});
    platform::WindowInfo w;
    w.id = kWindow;
    w.ownerPid = kPid;
    w.ownerName = "Editor";
    w.layer = 0;
    w.bounds = kWindowFrame;
    w.title = "Doc";
    d.addWindow(w);
    app = d.appElement(kPid);
    window = d.addElement(app, "AXWindow", "Doc", kWindowFrame);
    group = d.addElement(window, "AXGroup", {}, kGroupFrame);
    save = d.addElement(group, "AXButton", "Save", kSave);
    open = d.addElement(group, "AXButton", "Open", kOpen);
    d.setPointer(QPointF(10, 10));
  }

  // `appElement` stands for the application's element as the tap found it
  // (empty: the accessibility service did not answer in time); absent, it is
  // looked up.
  std::shared_ptr<Snap> snap(std::optional<AXElement> appElement = std::nullopt) {
    auto s = Snap::make(platform::RunningApp{kPid, "Editor", "org.example.Editor", true, {}}, kWindow,
                        std::move(appElement));
    return s;
  }

  // An open overlay whose `done` records every call.
  struct Opened {
    std::unique_ptr<Overlay> overlay;
    std::shared_ptr<std::vector<std::optional<Picked>>> results;
  };
  Opened openOverlay(bool live = false, std::optional<AXElement> appElement = std::nullopt) {
    auto results = std::make_shared<std::vector<std::optional<Picked>>>();
    auto o = std::make_unique<Overlay>(snap(std::move(appElement)), live,
                                       [results](std::optional<Picked> p) { results->push_back(p); });
    // The overlay asks the application to build its tree on a pool thread:
    // on a busy machine that question would otherwise come later, among the
    // questions a test counts.
    constexpr int kOpeningWorkMs = 10000;
    platform::workPool().waitForDone(kOpeningWorkMs);
    clock.scheduler.drain();
    return {std::move(o), results};
  }

  // Moves the clock past every hover throttle and hovers at p.
  void hoverAt(Overlay& o, QPointF p) {
    clock.scheduler.advance(platform::Millis(100));
    fake.desktop.setPointer(p);
    o.hover(p);
  }

  void click(Overlay& o, QPointF p, bool allowsPointPick = true) {
    hoverAt(o, p);
    o.down(p, allowsPointPick);
    o.up(p);
  }
};
