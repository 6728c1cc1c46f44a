/*
 * Turns the theme's colours into the two forms Qt's stock widgets take: a QPalette and a style
 * sheet. Both functions resolve each dynamic colour for the given appearance on the spot, so their
 * results hold plain colours and must be built and applied anew when the appearance changes. They
 * share no state and can be called in either order.
 */
#include "ui/StylePalette.h"

#include "ui/Style.h"

QPalette themePalette(bool dark) {
  const auto c = [dark](const Theme::DynamicColor& d) { return d.resolve(dark); };
  QPalette p;
  // A QPalette keeps separate colours for each group, so the roles are set three times. Inactive
  // gets the same colours as Active, which keeps a window's look when it loses focus.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, c(Theme::paper));
    p.setColor(group, QPalette::WindowText, c(off ? Theme::faint : Theme::ink));
    p.setColor(group, QPalette::Base, c(Theme::field));
    p.setColor(group, QPalette::AlternateBase, c(Theme::hover));
    p.setColor(group, QPalette::Text, c(off ? Theme::faint : Theme::ink));
    p.setColor(group, QPalette::PlaceholderText, c(Theme::faint));
    p.setColor(group, QPalette::Button, c(Theme::card));
    p.setColor(group, QPalette::ButtonText, c(off ? Theme::faint : Theme::ink));
    p.setColor(group, QPalette::BrightText, c(Theme::red));
    // A disabled selection stays visible but muted; this role and HighlightedText must switch
    // together to keep the text readable on its background.
    p.setColor(group, QPalette::Highlight, c(off ? Theme::sel : Theme::accent));
    p.setColor(group, QPalette::HighlightedText, c(off ? Theme::dim : Theme::onAccent));
    p.setColor(group, QPalette::ToolTipBase, c(Theme::card));
    p.setColor(group, QPalette::ToolTipText, c(Theme::ink));
    p.setColor(group, QPalette::Link, c(Theme::accent));
    p.setColor(group, QPalette::LinkVisited, c(Theme::purple));
    // The bevels Qt's style draws scroll bars and frames with.
    p.setColor(group, QPalette::Light, c(Theme::hover));
    p.setColor(group, QPalette::Midlight, c(Theme::sel));
    p.setColor(group, QPalette::Mid, c(Theme::line));
    p.setColor(group, QPalette::Dark, c(Theme::lineHover));
    p.setColor(group, QPalette::Shadow, c(Theme::lineHover));
  }
  return p;
}

namespace {

// Alpha is written as QColor gives it, 0 to 255, not as a fraction: opaque QColor(160, 122, 44)
// becomes "rgba(160, 122, 44, 255)".
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

// Each arg() fills every occurrence of the lowest-numbered marker left, so the arguments must stay
// in marker order, and a new marker in the middle shifts those after it. The thumb's radius
// follows from the thickness: 10 less the 2px margin on both sides leaves 6, and half of that, 3,
// rounds the ends fully.
QString themeStyleSheet(bool dark) {
  const auto c = [dark](const Theme::DynamicColor& d) { return rgba(d.resolve(dark)); };
  // Scroll bars are thin rounded thumbs on a clear track, without arrows, as
  // the board's own views draw their controls; menus are cards with a hairline
  // and rounded rows, as the board's pickers are.
  return QStringLiteral(R"(
QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; border: none; }
QScrollBar::handle { background: %2; border-radius: %3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 28px; }
QScrollBar::handle:horizontal { min-width: 28px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %4; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QAbstractScrollArea::corner { background: transparent; border: none; }
QMenu { background: %5; color: %6; border: 1px solid %7; padding: 4px; }
QMenu::item { padding: 5px 22px 5px 10px; border-radius: 5px; background: transparent; }
QMenu::item:selected { background: %8; color: %6; }
QMenu::item:disabled { color: %9; }
QMenu::separator { height: 1px; background: %7; margin: 4px 6px; }
QMenu::icon { padding-left: 8px; }
QMenuBar { background: %10; color: %6; border-bottom: 1px solid %7; }
QMenuBar::item { padding: 3px 8px; border-radius: 4px; background: transparent; }
QMenuBar::item:selected, QMenuBar::item:pressed { background: %8; }
)")
      .arg(kScrollBarThickness)
      .arg(c(Theme::lineHover))
      .arg((kScrollBarThickness - 4) / 2)
      .arg(c(Theme::faint))
      .arg(c(Theme::card))
      .arg(c(Theme::ink))
      .arg(c(Theme::line))
      .arg(c(Theme::sel))
      .arg(c(Theme::faint))
      .arg(c(Theme::paper));
}
