#pragma once

#include "ui/Style.h"

#include "platform/Defaults.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace shelltest {

// A defaults store of its own, installed as the standard one while it lives.
class ScratchDefaults {
 public:
  ScratchDefaults() : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) { Defaults::setStandard(&defaults_); }
  ~ScratchDefaults() { Defaults::setStandard(nullptr); }
  ScratchDefaults(const ScratchDefaults&) = delete;
  ScratchDefaults& operator=(const ScratchDefaults&) = delete;
  Defaults& operator*() { return defaults_; }
  Defaults* operator->() { return &defaults_; }

 private:
  QTemporaryDir dir_;
  Defaults defaults_;
};

// Draws in the given appearance ("light" or "dark") while it lives.
class ScopedAppearance {
 public:
  explicit ScopedAppearance(const char* appearance) {
    defaults_->set(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    Theme::applyAppearance();
  }
  ~ScopedAppearance() {
    defaults_->set(QStringLiteral("appearance"), QStringLiteral("light"));
    Theme::applyAppearance();
  }

 private:
  ScratchDefaults defaults_;
};

// The widget and its children on a transparent backdrop.
inline QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Colours within a small distance per channel (antialiasing, rounding).
inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The same hue where antialiasing left only part of a pixel covered.
inline bool nearRgb(const QColor& a, const QColor& b, int tolerance = 6, int minAlpha = 100) {
  return a.alpha() >= minAlpha && std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// The colour drawn onto an opaque backdrop: what a translucent colour shows as.
inline QColor over(const QColor& top, const QColor& backdrop) {
  const qreal a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + backdrop.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + backdrop.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + backdrop.blueF() * (1 - a)));
}

}  // namespace shelltest
