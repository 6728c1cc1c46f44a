// The panel's info line keeps a page's name when it is cut, and a browser
// that keeps its pages from us is told as a notice with its remedy.
#include "NotePanelTestSupport.h"
#include "notepanel/NotePanelRules.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>

using namespace notepaneltest;

namespace {

class PanelInfo : public PanelTest {};

TEST(InfoLine, APageKeepsItsNameWhenTheLineIsCut) {
  const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QFontMetricsF fm(font);
  const qreal room = fm.horizontalAdvance(QStringLiteral("x")) * 34;
  struct Case {
    QString info;
    QString shown;  // "…" stands for a cut ending
  };
  const std::vector<Case> cases{
      // Short lines stay whole, with the browser's name.
      {"Chromium \u00B7 Cart - Chromium", "Chromium \u00B7 Cart - Chromium"},
      // The browser's own name at the end goes first.
      {"Chromium \u00B7 Sign up for news - Chromium", "Chromium \u00B7 Sign up for news"},
      {"Firefox ESR \u00B7 Checkout \u2014 Mozilla Firefox", "Firefox ESR \u00B7 Checkout"},
      // Then the title is cut at its end, never at its start.
      {"Firefox ESR \u00B7 The very long name of a page in the shop \u2014 Mozilla Firefox",
       "Firefox ESR \u00B7 The very long name o\u2026"},
      // A title that does not end with the application keeps that ending
      // while it fits, and is cut at its end otherwise.
      {"Editor \u00B7 notes.txt - Project", "Editor \u00B7 notes.txt - Project"},
      {"Terminal \u00B7 me@host: ~/work/ostrevin/Sources/notepanel", "Terminal \u00B7 me@host: ~/work/ostre\u2026"},
  };
  for (const Case& c : cases) {
    const QString shown = NoteRules::infoShown(c.info, fm, room);
    EXPECT_LE(fm.horizontalAdvance(shown), room) << c.info.toStdString();
    if (c.shown.endsWith(QChar(0x2026))) {
      // Where exactly a cut falls depends on the font; what stays does not.
      EXPECT_TRUE(shown.startsWith(c.shown.chopped(4))) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    } else {
      EXPECT_EQ(shown, c.shown) << c.info.toStdString();
    }
  }
}

TEST_F(PanelInfo, TheInfoLabelShowsThePagesNameAndTheWholeLineAsItsTooltip) {
  const QString info = QStringLiteral("Chromium \u00B7 Sign up for the spring newsletter of the shop - Chromium");
  NotePanel panel(QPointF(300, 300), info, std::make_pair(true, true), false, false);
  panel.layout();
  EXPECT_TRUE(panel.info->text().startsWith(QStringLiteral("Chromium \u00B7 Sign up for the")))
      << panel.info->text().toStdString();
  EXPECT_FALSE(panel.info->text().contains(QStringLiteral("- Chromium")));
  EXPECT_EQ(panel.info->toolTip(), info);
}

// A page's video without the browser's DevTools port: the button copies the
// command that opens one, with the profile folder Google Chrome needs for it.
TEST_F(PanelInfo, AVideoWithoutTheBrowsersPortIsANoticeWhoseButtonCopiesTheCommand) {
  auto panel = makePanel();
  panel->addNotice(Notice::devToolsPortMissing(QStringLiteral("Chromium"), QStringLiteral("/usr/lib/chromium/chromium")));
  ASSERT_EQ(panel->notices().size(), 1u);
  const Notice& n = panel->notices().front();
  EXPECT_EQ(n.text, QStringLiteral("Chromium has no DevTools port open to read the page's video"));
  EXPECT_TRUE(n.hint.contains(QStringLiteral("--remote-debugging-port=9222")));
  struct Case {
    const char* app;
    const char* executable;
    const char* copied;
  };
  const Case cases[] = {
      {"Chromium", "/usr/lib/chromium/chromium", "chromium --remote-debugging-port=9222"},
      {"Chromium", "", "chromium --remote-debugging-port=9222"},
      {"Google Chrome", "/usr/bin/google-chrome-stable",
       "google-chrome-stable --remote-debugging-port=9222 --user-data-dir=$HOME/.config/chrome-debug"},
      {"Google Chrome", "/opt/google/chrome/chrome",
       "chrome --remote-debugging-port=9222 --user-data-dir=$HOME/.config/chrome-debug"},
  };
  for (const Case& c : cases) {
    Notice::devToolsPortMissing(QString::fromUtf8(c.app), QString::fromUtf8(c.executable)).action();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.copied)) << c.executable;
  }
}

TEST_F(PanelInfo, ABrowserKeepingItsPagesIsANoticeWhoseButtonCopiesTheRemedy) {
  auto panel = makePanel();
  panel->addNotice(Notice::pagesHidden(QStringLiteral("Chromium"), QStringLiteral("/usr/lib/chromium/chromium")));
  ASSERT_EQ(panel->notices().size(), 1u);
  const Notice& n = panel->notices().front();
  EXPECT_EQ(n.text, QStringLiteral("No page address: Chromium keeps its pages from ostrevin"));
  EXPECT_TRUE(n.hint.contains(QStringLiteral("--force-renderer-accessibility")));
  n.action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("chromium --force-renderer-accessibility"));
  // Without a readable program the name stands in.
  Notice::pagesHidden(QStringLiteral("Chromium"), QString()).action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("chromium --force-renderer-accessibility"));
}

}  // namespace
