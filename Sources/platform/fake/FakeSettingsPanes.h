#pragma once

#include "platform/SettingsPanes.h"

#include <QStringList>

namespace platform {

// Settings pages for tests: which anchors have one, which were opened, and
// the settings window that is "on screen".
class FakeSettingsPanes final : public SettingsPanes {
 public:
  QStringList pages;   // anchors this desktop has a page for
  QStringList opened;  // anchors opened, in order
  std::optional<QRectF> window;

  bool available(const QString& anchor) override { return pages.contains(anchor); }
  bool open(const QString& anchor) override {
    if (!available(anchor)) return false;
    opened << anchor;
    return true;
  }
  std::optional<QRectF> settingsWindow() override { return window; }
};

}  // namespace platform
