#include "ui/Style.h"

#include "ui/StylePalette.h"

#include "platform/Appearance.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/SettingsPanes.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QToolTip>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <optional>

namespace Theme {

namespace {

// A design point is one logical pixel; Qt's points are 1/72 inch at a
// logical 96 dots per inch.
constexpr qreal kPointsPerPixel = 72.0 / 96.0;

std::atomic<bool> darkNow{false};
bool styleSheetHeld = false;

QColor fromRgb(quint32 rgb, qreal alpha) {
  QColor c = QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// Without a desktop portal the palette is the only sign that the desktop
// switched between light and dark, so its changes re-decide the appearance.
class PaletteWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
      applyAppearance();
    }
    return QObject::eventFilter(watched, event);
  }
};

QFont sized(QFont f, qreal size, QFont::Weight weight) {
  f.setPointSizeF(size * kPointsPerPixel);
  f.setWeight(weight);
  return f;
}

// The fonts handed out on the interface thread, kept while the desktop's
// font stays the same: a font already used keeps the glyph engine it found,
// where an equal new one looks it up again, for each text painted (every
// card of a column, every row of the sidebar). Other threads get a font of
// their own each time: one font is not used from two threads. Never freed:
// a font must not go after the application whose fonts it found.
struct KeptFonts {
  const QCoreApplication* app = nullptr;
  QFont desktop;  // the desktop's font they were made from
  QHash<std::pair<qreal, int>, QFont> sized;
};

template <class Make>
QFont keptFont(KeptFonts*& kept, QFontDatabase::SystemFont which, qreal size, QFont::Weight weight, Make make) {
  if (!platform::isMainThread()) return make(QFontDatabase::systemFont(which));
  const QFont desktop = QFontDatabase::systemFont(which);
  if (!kept || kept->app != QCoreApplication::instance()) {
    kept = new KeptFonts;
    kept->app = QCoreApplication::instance();
  }
  if (!(kept->desktop == desktop)) {
    kept->desktop = desktop;
    kept->sized.clear();
  }
  const std::pair<qreal, int> key(size, static_cast<int>(weight));
  if (const auto it = kept->sized.constFind(key); it != kept->sized.cend()) return *it;
  return *kept->sized.insert(key, make(desktop));
}

KeptFonts* keptGeneral = nullptr;
KeptFonts* keptFixed = nullptr;

}  // namespace

QColor DynamicColor::resolve(bool darkAppearance) const {
  return darkAppearance ? fromRgb(dark, darkAlpha) : fromRgb(light, lightAlpha);
}

QColor DynamicColor::color() const { return resolve(isDark()); }

int projectColorIndex(const QString& key) {
  quint32 h = 7;
  for (const char32_t scalar : key.toUcs4()) h = h * 31u + static_cast<quint32>(scalar);
  return static_cast<int>(h % static_cast<quint32>(projectColors.size()));
}

const DynamicColor& projectColor(const QString& key) {
  return projectColors[static_cast<std::size_t>(projectColorIndex(key))];
}

bool hasGeist() {
  static const bool found = QFontDatabase::families().contains(QStringLiteral("Geist"), Qt::CaseSensitive);
  return found;
}

QFont font(qreal size, QFont::Weight weight) {
  return keptFont(keptGeneral, QFontDatabase::GeneralFont, size, weight, [&](const QFont& desktop) {
    if (hasGeist()) {
      QFont geist(QStringLiteral("Geist"));
      if (QFontInfo(geist).family() == QStringLiteral("Geist")) return sized(geist, size, weight);
    }
    return sized(desktop, size, weight);
  });
}

QFont monospacedFont(qreal size, QFont::Weight weight) {
  return keptFont(keptFixed, QFontDatabase::FixedFont, size, weight, [&](QFont f) {
    f.setStyleHint(QFont::Monospace);
    return sized(f, size, weight);
  });
}

Appearance resolveAppearance(const std::optional<QString>& setting, std::optional<bool> desktopPrefersDark,
                             bool paletteIsDark) {
  if (setting == QStringLiteral("light")) return Appearance::light;
  if (setting == QStringLiteral("dark")) return Appearance::dark;
  if (desktopPrefersDark) return *desktopPrefersDark ? Appearance::dark : Appearance::light;
  return paletteIsDark ? Appearance::dark : Appearance::light;
}

Appearance appearance() { return darkNow.load() ? Appearance::dark : Appearance::light; }

bool isDark() { return darkNow.load(); }

void applyAppearance() {
  static bool watching = false;
  if (!watching && QCoreApplication::instance()) {
    watching = true;
    platform::watchDesktopColorScheme([] { applyAppearance(); });
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new PaletteWatch(app));
  }

  std::optional<bool> desktopDark;
  switch (platform::desktopColorScheme().value_or(platform::ColorScheme::NoPreference)) {
    case platform::ColorScheme::PreferDark: desktopDark = true; break;
    case platform::ColorScheme::PreferLight: desktopDark = false; break;
    case platform::ColorScheme::NoPreference: break;
  }
  // The desktop's own palette: the application's, unless it is the one we set.
  static QPalette desktopPalette;
  static std::optional<QPalette> ours;
  const QPalette current = QGuiApplication::palette();
  const auto same = [](const QPalette& a, const QPalette& b) {
    return a.color(QPalette::Window) == b.color(QPalette::Window) && a.color(QPalette::Base) == b.color(QPalette::Base) &&
           a.color(QPalette::ToolTipBase) == b.color(QPalette::ToolTipBase);
  };
  if (!ours || !same(current, *ours)) desktopPalette = current;
  const bool paletteDark = desktopPalette.color(QPalette::Window).lightness() < 128;
  const Appearance now =
      resolveAppearance(Defaults::standard().string(QStringLiteral("appearance")), desktopDark, paletteDark);
  const bool dark = now == Appearance::dark;
  const bool changed = darkNow.exchange(dark) != dark;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Qt's own menus, scroll bars and tooltips take the theme's colours too.
  const QPalette themed = themePalette(dark);
  if (!ours || !same(*ours, themed) || !same(current, themed)) {
    ours = themed;
    QToolTip::setPalette(themed);
    QApplication::setPalette(themed);
  }
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && !styleSheetHeld) {
    const QString sheet = themeStyleSheet(dark);
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
  }
  // Colours are resolved at drawing time, so a repaint is all a view needs.
  if (changed) {
    for (QWidget* w : QApplication::allWidgets()) w->update();
  }
}

void holdStyleSheet(bool held) {
  if (styleSheetHeld == held) return;
  styleSheetHeld = held;
  if (!held) applyAppearance();
}

qreal textWidth(const QString& text, const QFont& font) {
  if (text.isEmpty()) return 0;
  return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

std::optional<PaneCommand> privacyPaneCommand(const QString& anchor,
                                              const std::function<bool(const QString&)>& installed) {
  const auto c = platform::settingsPaneCommand(anchor, installed);
  if (!c) return std::nullopt;
  return PaneCommand{c->program, c->args};
}

void openPrivacyPane(const QString& anchor) { platform::SettingsPanes::shared().open(anchor); }

}  // namespace Theme
