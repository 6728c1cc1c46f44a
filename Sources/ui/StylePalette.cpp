#include "ui/StylePalette.h"

#include "ui/Style.h"

QPalette themePalette(bool dark) {
  const auto c = [dark](const Theme::DynamicColor& d) { return d.resolve(dark); };
  QPalette p;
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
