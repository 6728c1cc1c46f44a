#include "platform/Apps.h"

#include <QHash>

namespace platform {

namespace {

// Desktop-file ids (lower case) of Linux applications that stand for the
// applications other parts know by identifier: browsers (page addresses),
// terminals (working folders) and video players.
const QHash<QString, QString>& aliases() {
  static const QHash<QString, QString> table = {
      {"firefox", "org.mozilla.firefox"},
      {"firefox-esr", "org.mozilla.firefox"},
      {"org.mozilla.firefox", "org.mozilla.firefox"},
      {"chromium", "org.chromium.Chromium"},
      {"chromium-browser", "org.chromium.Chromium"},
      {"org.chromium.chromium", "org.chromium.Chromium"},
      {"google-chrome", "com.google.Chrome"},
      {"google-chrome-stable", "com.google.Chrome"},
      {"com.google.chrome", "com.google.Chrome"},
      {"google-chrome-unstable", "com.google.Chrome.canary"},
      {"brave-browser", "com.brave.Browser"},
      {"com.brave.browser", "com.brave.Browser"},
      {"microsoft-edge", "com.microsoft.edgemac"},
      {"microsoft-edge-stable", "com.microsoft.edgemac"},
      {"com.microsoft.edge", "com.microsoft.edgemac"},
      {"vivaldi-stable", "com.vivaldi.Vivaldi"},
      {"vivaldi", "com.vivaldi.Vivaldi"},
      // Terminals: the generic Linux ones share the one identifier that
      // means "a terminal"; those with their own identifiers keep them.
      {"org.gnome.terminal", "com.apple.Terminal"},
      {"gnome-terminal", "com.apple.Terminal"},
      {"org.gnome.console", "com.apple.Terminal"},
      {"org.kde.konsole", "com.apple.Terminal"},
      {"konsole", "com.apple.Terminal"},
      {"xterm", "com.apple.Terminal"},
      {"uxterm", "com.apple.Terminal"},
      // Debian's xterm package names its entries so.
      {"debian-xterm", "com.apple.Terminal"},
      {"debian-uxterm", "com.apple.Terminal"},
      {"xfce4-terminal", "com.apple.Terminal"},
      {"lxterminal", "com.apple.Terminal"},
      {"mate-terminal", "com.apple.Terminal"},
      {"terminator", "com.apple.Terminal"},
      {"tilix", "com.apple.Terminal"},
      {"com.gexperts.tilix", "com.apple.Terminal"},
      {"sakura", "com.apple.Terminal"},
      {"roxterm", "com.apple.Terminal"},
      {"guake", "com.apple.Terminal"},
      {"tilda", "com.apple.Terminal"},
      {"qterminal", "com.apple.Terminal"},
      {"terminology", "com.apple.Terminal"},
      {"rxvt-unicode", "com.apple.Terminal"},
      {"urxvt", "com.apple.Terminal"},
      {"org.gnome.ptyxis", "com.apple.Terminal"},
      {"org.codeberg.dnkl.foot", "com.apple.Terminal"},
      {"foot", "com.apple.Terminal"},
      {"alacritty", "org.alacritty"},
      {"org.alacritty", "org.alacritty"},
      {"kitty", "net.kovidgoyal.kitty"},
      {"com.mitchellh.ghostty", "com.mitchellh.ghostty"},
      {"ghostty", "com.mitchellh.ghostty"},
      {"org.wezfurlong.wezterm", "com.github.wez.wezterm"},
      {"wezterm", "com.github.wez.wezterm"},
      // Video players.
      {"vlc", "org.videolan.vlc"},
      {"org.videolan.vlc", "org.videolan.vlc"},
  };
  return table;
}

}  // namespace

QString bundleIdForDesktopId(const QString& desktopId) {
  QString id = desktopId.trimmed();
  if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
  const auto it = aliases().constFind(id.toLower());
  return it != aliases().constEnd() ? *it : id;
}

}  // namespace platform
