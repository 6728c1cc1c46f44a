// The sidebar over a scripted model: each section's rows, counts, trailing
// states and folding as tables, and what its clicks and fields ask of the
// model.
#include "FakeBoardWindowModel.h"

#include "board/window/BoardViews.h"
#include "board/window/BoardViewsSidebar.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {

// Builds a note in memory for the tables. The text follows from the id, so id 3 reads "Kesp 3".
// The defaults matter to the counts: priority 0 falls under "No priority", and a note without a
// tag adds nothing to the Tags section.
BNote kesp(qint64 id, QString status, qint64 priority = 0, std::optional<QString> tag = std::nullopt) {
  BNote n;
  n.edit().id = id;
  n.edit().status = std::move(status);
  n.edit().priority = priority;
  n.edit().tag = std::move(tag);
  n.edit().text = QStringLiteral("Kesp %1").arg(id);
  return n;
}

// Builds a project whose folder follows from its id: "web" gets "/src/web", which the tooltip
// checks rely on. `missing` makes its row end in "gone" in place of the open count.
BProject project(QString id, QString name, qint64 open, bool missing = false) {
  BProject p;
  p.id = std::move(id);
  p.name = std::move(name);
  // Reads p.id and not id, because id was moved from two lines above.
  p.dir = QStringLiteral("/src/") + p.id;
  p.open = open;
  p.missing = missing;
  return p;
}

// One line per item: a head as "# TITLE" (with "+" when it has one and "v"
// or ">" for its fold), a row as "title" with "*" when on, "/i" when italic,
// and its trailing view in brackets: the text, or the buttons joined by "|".
QString line(const SideItem& it, bool hover) {
  // There is no default branch: a kind without a case drops out of the switch and yields an empty
  // line, which no expected table contains.
  switch (it.kind) {
    case SideItem::Kind::fold:
      return QStringLiteral("# ") + it.fold.title + (it.fold.open ? " v" : " >") + (it.fold.addTip ? " +" : "");
    case SideItem::Kind::nav: {
      // What trails a row depends on the pointer, so the caller decides `hover`; the cross of a
      // project, tag or saved view appears through this argument.
      const SideTrailing& t = it.nav.trailing(hover);
      QStringList buttons;
      for (const SmallX& b : t.buttons) buttons << b.title;
      QString s = it.nav.title + (it.nav.on ? "*" : "") + (it.nav.italic ? "/i" : "");
      // Buttons take the place of the text when both are there. A missing project under
      // confirmation thus reads "Old [Remove|Keep]" and not "Old [gone]".
      const QString trailing = t.buttons.isEmpty() ? t.text : buttons.join('|');
      if (!trailing.isEmpty()) s += " [" + trailing + "]";
      if (!t.dot.isEmpty()) s += " (" + t.dot + ")";
      return s;
    }
    case SideItem::Kind::tagField:
      return QStringLiteral("<tag field>");
    case SideItem::Kind::viewField:
      return QStringLiteral("<view field>");
    // Limits, hints and the sync note share the "~ " mark, so the tables tell them apart by their
    // wording alone.
    case SideItem::Kind::tagLimit:
    case SideItem::Kind::viewHint:
      return QStringLiteral("~ ") + it.text;
    case SideItem::Kind::themeSwitch:
      return QStringLiteral("<appearance>");
    case SideItem::Kind::head:
      return QStringLiteral("# ") + it.text;
    case SideItem::Kind::syncNote:
      return QStringLiteral("~ ") + it.text;
    case SideItem::Kind::storage:
      return QStringLiteral("<storage ") + it.text + QStringLiteral(">");
  }
  return {};
}

// The lines from the head titled `from` up to the next head (exclusive).
QStringList section(const QList<SideItem>& items, const QString& from, const QString& hoverTitle = {}) {
  // Stays empty when no fold head has the title `from`, so a wrong title shows up as a failed
  // comparison with a table.
  QStringList out;
  bool in = false;
  for (const SideItem& it : items) {
    // These items are the borders between sections. The `foot` test is needed because the foot
    // also holds plain rows, such as settings, which would otherwise be taken for the end of the
    // last section.
    if (it.kind == SideItem::Kind::fold || it.kind == SideItem::Kind::head || it.kind == SideItem::Kind::themeSwitch ||
        it.foot) {
      if (in) break;
      in = it.kind == SideItem::Kind::fold && it.fold.title == from;
      if (!in) continue;
    }
    // The pointer is put on a row by its exact title, blanks included: "  api" needs its two
    // leading spaces to match. Items that are not rows are drawn as not hovered.
    if (in) out << line(it, it.kind == SideItem::Kind::nav && it.nav.title == hoverTitle);
  }
  return out;
}

// Lists the section titles in order whatever their folds, with a marker for the appearance switch.
// Rows, fields and notes are left out, so a result shows just which sections exist.
QStringList heads(const QList<SideItem>& items) {
  QStringList out;
  for (const SideItem& it : items)
    if (it.kind == SideItem::Kind::fold) out << it.fold.title;
    else if (it.kind == SideItem::Kind::themeSwitch) out << QStringLiteral("<appearance>");
  return out;
}

// Gives each test its own settings file in a temporary folder and a scripted model. Member order
// counts: members are destroyed in reverse, so `defaults` goes before the folder that holds its
// file.
struct SidebarTest : ::testing::Test {
  QTemporaryDir home;
  std::unique_ptr<Defaults> defaults;
  FakeBoardWindowModel m;
  void SetUp() override {
    defaults = std::make_unique<Defaults>(home.filePath(QStringLiteral("defaults.json")));
    Defaults::setStandard(defaults.get());
    // The open counts add up to 3 + 0 + 2 = 5, the figure on the "All projects" row; the missing
    // project counts too. The blanks before "api" stay in the row's title.
    m.projects_ = {project("web", "Web shop", 3), project("api", "  api", 0), project("old", "Old", 2, true)};
    m.projectId_ = QStringLiteral("web");
    // Chosen so that views differ: "bug" counts 1 in the active view (kesp 1), 1 in done (kesp 3)
    // and 2 in all. "Bug" differs from "bug" by case alone and must stay a tag of its own.
    m.notes_ = {kesp(1, "todo", 1, "bug"), kesp(2, "review", 2, "ui"), kesp(3, "done", 4, "bug"),
                kesp(4, "backlog", 0, "Bug"), kesp(5, "progress", 1, "legacy"), kesp(6, "canceled", 3, "gone-tag")};
    // "idea" has no kesp, so it shows without a count. "Bug", "legacy" and "gone-tag" are used by
    // kesps but not listed here, which makes their rows italic.
    m.projTags_ = {"bug", "ui", "idea"};
  }
  // Runs before the fixture's members are destroyed, so the standard settings do not go on
  // pointing at a Defaults object that is gone.
  void TearDown() override { Defaults::setStandard(nullptr); }
  // The flags stand for projects, the project's views, tags, saved views and priorities, in that
  // order.
  SideFolds open() const { return SideFolds{true, true, true, true, true}; }
};

// Hovers over an item and clicks its title, or its button, "+" or cell `part`.
void click(SideColumn& column, const std::function<bool(const SideItem&)>& pred, int part = -1) {
  const int i = column.find(pred);
  // Stops here, since -1 would index the rects out of range. The failure is not fatal to the test:
  // the lines after the call still run and may fail as a result.
  if (i < 0) {
    ADD_FAILURE() << "no such item in the sidebar";
    return;
  }
  const QRectF r = column.layout().rects[i];
  // A point 30 in from the left edge at half height lies on the title, away from the buttons at
  // the row's end.
  QPointF at(r.left() + 30, r.center().y());
  // `part` counts the buttons from the left: with a confirmation open, 0 is Remove or Delete and 1
  // is Keep. The rects are asked for as if hovered (`true`), because the cross has no place on a
  // row without the pointer.
  if (part >= 0 && column.items()[i].kind == SideItem::Kind::nav)
    at = trailingButtonRects(column.items()[i].nav, r, true)[part].center();
  // A head has one button, so `part` says only that the "+" is meant; its value is not used.
  if (part >= 0 && column.items()[i].kind == SideItem::Kind::fold) at = foldAddRect(r).center();
  // Here `part` is the cell of the switch: 0 system, 1 light, 2 dark.
  if (part >= 0 && column.items()[i].kind == SideItem::Kind::themeSwitch) at = themeCellRects(r)[part].center();
  // The hover has to come before the click: a row offers its cross only under the pointer, and the
  // point worked out above assumes that state.
  column.hoverAt(at);
  column.clickAt(at);
}

// Matches rows only, so a head with the same title is not hit. The title is captured by value
// because the returned function outlives the argument.
std::function<bool(const SideItem&)> row(const QString& title) {
  return [title](const SideItem& it) { return it.kind == SideItem::Kind::nav && it.nav.title == title; };
}
// The counterpart of row() for fold heads. The project's section is found under "web", while the
// project's own row is titled "Web shop".
std::function<bool(const SideItem&)> head(const QString& title) {
  return [title](const SideItem& it) { return it.kind == SideItem::Kind::fold && it.fold.title == title; };
}

}  // namespace

// --- Frame -----------------------------------------------------------------------------------

TEST_F(SidebarTest, SectionOrderAndWhenTheProjectSectionShows) {
  // Each case pairs a chosen project and a server state with the heads to expect. The sections
  // between Projects and the switch need a server that is ok and a choice other than "all"; with
  // no choice the view section is headed "Kesps".
  struct Case {
    const char* name;
    std::optional<QString> projectId;
    BoardWindowModel::Server server;
    QStringList heads;
  };
  const QStringList full = {"Projects", "web", "Tags", "Priorities", "Saved views", "<appearance>"};
  const QStringList bare = {"Projects", "<appearance>"};
  const std::vector<Case> cases = {
      {"a project", QStringLiteral("web"), BoardWindowModel::Server::ok, full},
      {"all projects", QStringLiteral("all"), BoardWindowModel::Server::ok, bare},
      {"no project counts as not all", std::nullopt, BoardWindowModel::Server::ok,
       {"Projects", "Kesps", "Tags", "Priorities", "Saved views", "<appearance>"}},
      {"loading", QStringLiteral("web"), BoardWindowModel::Server::loading, bare},
      {"starting", QStringLiteral("web"), BoardWindowModel::Server::starting, bare},
      {"down", QStringLiteral("web"), BoardWindowModel::Server::down, bare},
  };
  for (const Case& c : cases) {
    // The fields are set without a signal, which is enough here: sidebarItems() works its list out
    // from the model at the call. A SideColumn keeps its items, so tests using one emit changed()
    // or call sync() where its rows must follow.
    m.projectId_ = c.projectId;
    m.server_ = c.server;
    EXPECT_EQ(heads(sidebarItems(m, SideFolds{})), c.heads) << c.name;
  }
  m.projects_.clear();
  m.projectId_ = QStringLiteral("all");
  EXPECT_EQ(heads(sidebarItems(m, SideFolds{})), (QStringList{"Projects", "<appearance>"}))
      << "no projects: the head stays, with the way to add the first";
}

TEST_F(SidebarTest, ViewListWithSuggestedOnlyWhenItApplies) {
  struct Case {
    const char* name;
    QList<BNote> notes;
    BoardViewKind view;
    std::optional<qint64> open;
    bool projectOpen;
    QStringList rows;
  };
  const QList<BNote> plain = {kesp(1, "todo"), kesp(2, "review"), kesp(3, "done"), kesp(4, "backlog")};
  QList<BNote> withSuggested = plain;
  // The fifth kesp gives the "Suggested" row a count of 1 but leaves "All kesps" at 4, since
  // suggested ones are not part of that total.
  withSuggested << kesp(5, "suggested");
  const std::vector<Case> cases = {
      {"no suggested kesp", plain, BoardViewKind::active, std::nullopt, true,
       {"# web v", "Active* [2]", "Backlog [1]", "Ready to check [1]", "All kesps [4]", "Done [1]", "Canceled"}},
      {"a suggested kesp", withSuggested, BoardViewKind::done, std::nullopt, true,
       {"# web v", "Active [2]", "Backlog [1]", "Suggested [1]", "Ready to check [1]", "All kesps [4]", "Done* [1]",
        "Canceled"}},
      {"suggested view without such kesps", plain, BoardViewKind::suggested, std::nullopt, true,
       {"# web v", "Active [2]", "Backlog [1]", "Suggested*", "Ready to check [1]", "All kesps [4]", "Done [1]",
        "Canceled"}},
      {"a kesp open: no row selected", plain, BoardViewKind::active, 1, true,
       {"# web v", "Active [2]", "Backlog [1]", "Ready to check [1]", "All kesps [4]", "Done [1]", "Canceled"}},
      {"folded", plain, BoardViewKind::active, std::nullopt, false, {"# web >"}},
  };
  for (const Case& c : cases) {
    m.notes_ = c.notes;
    m.view_ = c.view;
    // An open kesp takes the mark off the view rows even though view_ is unchanged, because the
    // board then shows the kesp and not the list.
    m.open_ = c.open;
    SideFolds folds;
    folds.project = c.projectOpen;
    const auto items = sidebarItems(m, folds);
    EXPECT_EQ(section(items, "web"), c.rows) << c.name;
    // Folding the project's head hides only its view rows.
    EXPECT_EQ(heads(items), (QStringList{"Projects", "web", "Tags", "Priorities", "Saved views", "<appearance>"}))
        << c.name;
  }
}

TEST_F(SidebarTest, FoldStatesStartAsAFreshInstallationHasThemAndAreStored) {
  // The settings file is new, so load() returns its defaults: projects and the project's views
  // open, the other three sections folded.
  EXPECT_EQ(SideFolds::load(), (SideFolds{true, true, false, false, false}));
  SideColumn column(m);
  // click() takes its points from the column's layout, so the size is set before the first click.
  column.resize(208, 800);
  column.setVisibleHeight(800);
  for (const QString& title : {QStringLiteral("Tags"), QStringLiteral("Projects"), QStringLiteral("web")})
    click(column, head(title));
  // One click flips one flag: Tags goes from folded to open, Projects and the project's views from
  // open to folded. The remaining two keep their defaults.
  EXPECT_EQ(column.folds(), (SideFolds{false, false, true, false, false}));
  // load() reads the settings afresh, so this shows that the clicks stored the folds at once,
  // without a separate save.
  EXPECT_EQ(SideFolds::load(), column.folds());
  EXPECT_EQ(defaults->optBool(kSideTagsOpen), true);
  EXPECT_EQ(defaults->optBool(kSideProjectsOpen), false);
  EXPECT_EQ(defaults->optBool(kSideProjectOpen), false);
  // Saved views was not clicked and has no stored value, which keeps "never chosen" apart from
  // "chosen as folded".
  EXPECT_FALSE(defaults->isStored(kSideViewsOpen));
}

TEST_F(SidebarTest, RowKitFaces) {
  // The letter on a tile is the first one after leading blanks, in upper case, also beyond ASCII
  // ("émile" gives "É"). An empty or blank name gives "?", and the tile for all projects has a
  // sign of its own.
  struct Tile {
    ProjectTile tile;
    QString text;
  };
  const std::vector<Tile> tiles = {
      {{"Web shop", "web", false}, "W"}, {{"  \tapi ", "api", false}, "A"}, {{"", "x", false}, "?"},
      {{"   ", "x", false}, "?"},        {{"", "", true}, QString(QChar(0x2217))}, {{"émile", "e", false}, "É"},
  };
  for (const Tile& t : tiles) EXPECT_EQ(t.tile.text(), t.text) << t.tile.name.toStdString();
  // The colour follows the id, or the name without one.
  EXPECT_EQ((ProjectTile{"One", "same", false}.fill()), (ProjectTile{"Two", "same", false}.fill()));
  // Without an id the name picks the colour, so this tile still gets a steady one. The tile for
  // all projects ignores both and uses a fixed line colour.
  EXPECT_EQ((ProjectTile{"Name", "", false}.fill()), QColor(Theme::projectColor("Name")));
  EXPECT_EQ((ProjectTile{"", "", true}.fill()), QColor(BC::line2));

  // Zero and negative counts give an empty string, which is why rows with nothing to count end
  // after their title.
  EXPECT_EQ(sideCount(0), "");
  EXPECT_EQ(sideCount(-2), "");
  EXPECT_EQ(sideCount(1), "1");
  EXPECT_EQ(sideCount(120), "120");
  EXPECT_EQ((SmallX{"Keep", false, true}.size().height()), 18);
  // The tip names what a click will do, not the present state: an open head says "Fold".
  EXPECT_EQ((FoldHead{"X", kSideTagsOpen, true}.tip()), "Fold");
  EXPECT_EQ((FoldHead{"X", kSideTagsOpen, false}.tip()), "Show");
}

TEST_F(SidebarTest, TheFootSitsAtTheBottomWhenEverythingFitsAndScrollsOtherwise) {
  // The same items are laid out twice, in a view far higher than they need and in one far too low,
  // to meet both ways of placing the foot.
  const auto items = sidebarItems(m, SideFolds{});
  const SideLayout tall = layoutSidebar(items, 208, 2000);
  // With room to spare the foot is pushed down: the last item ends exactly at 2000, and the layout
  // is no higher than the view, so there is nothing to scroll.
  EXPECT_EQ(tall.rects.last().bottom(), 2000);
  EXPECT_EQ(tall.height, 2000);
  const SideLayout shortView = layoutSidebar(items, 208, 100);
  // The foot starts with the settings row and ends with the appearance switch.
  int footStart = 0;
  while (footStart < items.size() && !items[footStart].foot) ++footStart;
  // If no item belonged to the foot, footStart would equal the size and the index on the next line
  // would be out of range.
  ASSERT_LT(footStart, items.size());
  EXPECT_EQ(items[footStart].nav.title, SideTexts::kSettings);
  const QRectF before = shortView.rects[footStart - 1];
  // In the low view the foot follows the list at a gap of at least 16 and is not laid over it; the
  // total height then exceeds the view's 100.
  EXPECT_GE(shortView.rects[footStart].top() - before.bottom(), 16);
  EXPECT_GT(shortView.height, 100);
  // Neighbours lie 2 apart, in the list and inside the foot alike. The foot's first item is left
  // out because all the spare height of the tall view lies above it.
  for (int i = 1; i < tall.rects.size(); ++i) {
    if (i == footStart) continue;
    EXPECT_EQ(tall.rects[i].top(), tall.rects[i - 1].bottom() + 2);
  }
}

TEST_F(SidebarTest, TheSettingsAndStatsRowsMirrorAndOpenTheirSheets) {
  // Hides the file's row() inside this test. It builds the items anew and returns a copy of the
  // row, so `on` reflects the model at that moment; an empty result means there is no such row,
  // hence the two ASSERTs before any dereference.
  const auto row = [&](const QString& title) {
    for (const SideItem& it : sidebarItems(m, SideFolds{}))
      if (it.kind == SideItem::Kind::nav && it.nav.title == title) return std::optional<NavRow>(it.nav);
    return std::optional<NavRow>();
  };
  // Present also with all projects and while the board is down.
  m.projectId_ = QStringLiteral("all");
  m.server_ = BoardWindowModel::Server::down;
  ASSERT_TRUE(row(SideTexts::kSettings));
  ASSERT_TRUE(row(SideTexts::kStats));
  EXPECT_FALSE(row(SideTexts::kSettings)->on);
  EXPECT_EQ(row(SideTexts::kSettings)->tip, "Kesp shortcut, permissions, usage numbers");
  EXPECT_EQ(row(SideTexts::kStats)->tip, "Your kesps, what got done, per project");

  SideColumn column(m);
  // Runs the row's action directly, without a pointer, so this column needs neither a size nor a
  // layout.
  column.perform(row(SideTexts::kSettings)->action);
  EXPECT_EQ(m.sheet_, (BoardSheet{BoardSheet::Kind::settings, {}}));
  EXPECT_TRUE(row(SideTexts::kSettings)->on);
  EXPECT_FALSE(row(SideTexts::kStats)->on);
  column.perform(row(SideTexts::kStats)->action);
  EXPECT_EQ(m.sheet_, (BoardSheet{BoardSheet::Kind::stats, {}}));
  EXPECT_FALSE(row(SideTexts::kSettings)->on);
  EXPECT_TRUE(row(SideTexts::kStats)->on);
  // Closing the sheet takes the mark off again: the rows keep no state of their own and mirror the
  // model's sheet.
  m.setSheet(std::nullopt);
  EXPECT_FALSE(row(SideTexts::kStats)->on);
}

// --- The account -----------------------------------------------------------------------------

TEST_F(SidebarTest, TheAccountAndStorageRowsAtTheFoot) {
  // Leaves out the appearance switch and the settings and stats rows, whose keys start with
  // "sheet:", so what remains is the account's part of the foot.
  const auto foot = [&] {
    QStringList out;
    for (const SideItem& it : sidebarItems(m, SideFolds{}))
      if (it.foot && it.kind != SideItem::Kind::themeSwitch && !it.nav.key.startsWith("sheet:")) out << line(it, false);
    return out;
  };
  EXPECT_EQ(foot(), QStringList{"~ Sharing: sync is not set up yet"});
  // The steps build on each other: sync not set up gives a note, set up without an address gives
  // the sign-in row, an address gives the account row, and figures add the storage row.
  m.cloudRows_.syncSetUp = true;
  EXPECT_EQ(foot(), QStringList{"Sign in to share"});
  m.cloudRows_.email = QStringLiteral("ann@example.org");
  m.cloudRows_.name = QStringLiteral("Ann");
  EXPECT_EQ(foot(), QStringList{"ann@example.org […]"}) << "no storage row before the figures came";
  // Used and allowed bytes: 800 of 1000 is exactly 80 %, the point from which "Email us" is
  // offered, and the click on that link below depends on it.
  m.cloudRows_.storage = std::pair<qint64, qint64>{800, 1000};
  m.cloudRows_.usedText = QStringLiteral("800 B");
  m.cloudRows_.capText = QStringLiteral("1 KB");
  EXPECT_EQ(foot(), (QStringList{"ann@example.org […]", "<storage 800 B of 1 KB>"}));
  // Replaces just the address on display. Whether someone is signed in still hangs on `email`:
  // once that is reset below, the sign-in row returns although shownEmail is still set.
  m.cloudRows_.shownEmail = QStringLiteral("you@example.com");
  EXPECT_EQ(foot().first(), "you@example.com […]") << "a demonstration's address";

  // Clicks: the account's menu, and the storage's "Email us" once it is nearly full.
  SideColumn column(m);
  column.resize(240, 900);
  click(column, row("you@example.com"), 0);
  EXPECT_EQ(m.accountMenus_, 1);
  const int storage = column.find([](const SideItem& it) { return it.kind == SideItem::Kind::storage; });
  // Stops the test before the index is used in the rects, where -1 would be out of range.
  ASSERT_GE(storage, 0);
  const QRectF link = storageLinkRect(column.items()[storage], column.layout().rects[storage]);
  ASSERT_FALSE(link.isEmpty());
  column.clickAt(link.center());
  EXPECT_EQ(m.storageMails_, 1);
  EXPECT_EQ(column.tipAt(link.center()), m.cloudRows_.emailUsTip);
  m.cloudRows_.email.reset();
  // The model's field was changed without a signal, so the column has to be told to rebuild its
  // rows before the sign-in row can be found.
  column.sync();
  click(column, row(SideTexts::kSignInToShare));
  EXPECT_EQ(m.signIns_, 1);
}

TEST_F(SidebarTest, StorageLevelsAndBar) {
  struct Case {
    qint64 used, cap;
    QColor level;
    qreal fill;  // of a 100-point track
  };
  // The level turns amber at 80 % and red at 100 %. A tiny use still fills 3 points: 1 of
  // 1,000,000 would be 0.0001. Over the allowance the bar stops at 100, and an allowance of 0
  // stays dim without a division by it.
  const Case cases[] = {
      {0, 1000, Theme::dim, 0},    {1, 1'000'000, Theme::dim, 3}, {500, 1000, Theme::dim, 50},
      {800, 1000, Theme::amber, 80}, {1000, 1000, Theme::red, 100}, {2000, 1000, Theme::red, 100},
      {0, 0, Theme::dim, 0},       {5, 0, Theme::dim, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storageLevel(c.used, c.cap), c.level) << c.used << " of " << c.cap;
    EXPECT_DOUBLE_EQ(storageFill(c.used, c.cap, 100), c.fill) << c.used << " of " << c.cap;
  }
  // The way to ask for more shows from 80 %, and not without an allowance.
  SideItem it;
  it.kind = SideItem::Kind::storage;
  // 799 of 1000 lies just under the limit and 800 just on it. An empty rect is how
  // storageLinkRect() says there is no link.
  for (const auto& [used, cap, shown] : {std::tuple{799, 1000, false}, {800, 1000, true}, {5, 0, false}}) {
    it.used = used;
    it.cap = cap;
    EXPECT_EQ(!storageLinkRect(it, QRectF(0, 0, 200, 60)).isEmpty(), shown) << used << " of " << cap;
  }
}

// The foot with an account whose synced files are nearly full, drawn in
// both appearances: the bar shows the amber of a nearly full allowance.
// With OSTREVIN_SIDEBAR_SHOTS naming a folder, the pictures are kept there.
TEST_F(SidebarTest, TheAccountFootDrawsInLightAndDark) {
  m.cloudRows_.syncSetUp = true;
  m.cloudRows_.email = QStringLiteral("ann@example.org");
  m.cloudRows_.name = QStringLiteral("Ann");
  // 870 of 1000 million is 87 %, between the amber level at 80 % and the red at 100 %. The two
  // texts are set apart from the figures and must be kept in step by hand.
  m.cloudRows_.storage = std::pair<qint64, qint64>{870'000'000, 1'000'000'000};
  m.cloudRows_.usedText = QStringLiteral("870 MB");
  m.cloudRows_.capText = QStringLiteral("1 GB");
  m.cloudRows_.shareTitle = QStringLiteral("Shared with 2");
  m.cloudRows_.shareDot = QStringLiteral("ok");
  QList<QImage> drawn;
  for (const char* appearance : {"light", "dark"}) {
    defaults->set(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    // The stored choice takes effect with this call, so it comes before the sidebar is made and
    // drawn.
    Theme::applyAppearance();
    BoardSidebar sidebar(m);
    sidebar.resize(BoardSidebar::kWidth, 900);
    sidebar.show();
    // Lets the pending show and layout events run, so the picture is taken of a finished sidebar.
    QApplication::processEvents();
    const QImage image = sidebar.grab().toImage();
    // Read inside the loop, after the appearance was applied, so the comparison uses the amber in
    // force for this picture.
    const QColor amber = QColor(Theme::amber);
    int amberPixels = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)) == amber) ++amberPixels;
    // Pixels must equal the amber exactly, so blended edges do not count; more than 300 of them
    // need a filled bar and not a few stray dots.
    EXPECT_GT(amberPixels, 300) << appearance;
    // The folder has to exist already, since saving an image does not create it. A failed save
    // goes unreported and does not fail the test.
    if (const QString folder = qEnvironmentVariable("OSTREVIN_SIDEBAR_SHOTS"); !folder.isEmpty())
      image.save(folder + QStringLiteral("/sidebar-account-%1.png").arg(QLatin1String(appearance)));
    drawn << image;
  }
  // The appearance is shared by the whole program, so light is put back for the tests that follow,
  // while this test's settings are still the standard ones.
  defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  // Guards against two equal pictures: without a real change of appearance both amber counts could
  // still pass.
  EXPECT_NE(drawn[0].pixel(5, 5), drawn[1].pixel(5, 5));
}

TEST_F(SidebarTest, TheSharingRowCarriesTheSyncDot) {
  m.cloudRows_.shareTitle = QStringLiteral("Shared with 2");
  // contains() compares whole lines, so this also shows that without a dot nothing follows the
  // title; with one, the line gains " (red)".
  EXPECT_TRUE(section(sidebarItems(m, open()), "web").contains("Shared with 2"));
  m.cloudRows_.shareDot = QStringLiteral("red");
  EXPECT_TRUE(section(sidebarItems(m, open()), "web").contains("Shared with 2 (red)"))
      << section(sidebarItems(m, open()), "web").join(" | ").toStdString();
}

// --- Projects --------------------------------------------------------------------------------

TEST_F(SidebarTest, ProjectRowsCountsAndTrailingStates) {
  struct Case {
    const char* name;
    bool projectsOpen;
    std::optional<QString> projectId;
    QString projdel;
    QString hover;
    QStringList rows;
  };
  // A missing project ends in "gone", a project without open kesps in nothing. The confirmation
  // replaces both and does not depend on the pointer. Folded, the section keeps just the chosen
  // row, or its head alone if none is chosen.
  const std::vector<Case> cases = {
      {"open", true, "web", "", "",
       {"# Projects v", "All projects [5]", "Web shop* [3]", "  api", "Old [gone]", "Add project…"}},
      {"hovered row offers the cross", true, "web", "", "  api",
       {"# Projects v", "All projects [5]", "Web shop* [3]", "  api [×]", "Old [gone]", "Add project…"}},
      {"confirmation shows whether hovered or not", true, "web", "old", "",
       {"# Projects v", "All projects [5]", "Web shop* [3]", "  api", "Old [Remove|Keep]", "Add project…"}},
      {"confirmation under the pointer", true, "web", "old", "Old",
       {"# Projects v", "All projects [5]", "Web shop* [3]", "  api", "Old [Remove|Keep]", "Add project…"}},
      {"folded on a project", false, "web", "", "", {"# Projects >", "Web shop* [3]"}},
      {"folded on all projects", false, "all", "", "", {"# Projects >", "All projects* [5]"}},
      {"folded with none selected", false, std::nullopt, "", "", {"# Projects >"}},
  };
  for (const Case& c : cases) {
    m.projectId_ = c.projectId;
    m.projdel_ = c.projdel;
    SideFolds folds;
    folds.projects = c.projectsOpen;
    EXPECT_EQ(section(sidebarItems(m, folds), "Projects", c.hover), c.rows) << c.name;
  }
  // 0 + 0 gives a total without a number. The row has no star either, because the last case left
  // no project chosen.
  m.projects_ = {project("a", "A", 0), project("b", "B", 0)};
  EXPECT_EQ(section(sidebarItems(m, SideFolds{}), "Projects")[1], "All projects") << "a total of 0 shows nothing";
}

TEST_F(SidebarTest, ProjectClicksConfirmRemovalInTheRow) {
  SideColumn column(m);
  column.resize(208, 900);
  column.setVisibleHeight(900);
  click(column, row("  api"));
  EXPECT_EQ(m.calls.last(), "selectProject api -1");
  // Back to "web" by hand; the signal makes the column rebuild its rows from the model.
  m.projectId_ = QStringLiteral("web");
  emit m.changed();
  // The pointer brings out the cross even on a missing project, in place of "gone". The click asks
  // for confirmation and removes nothing yet.
  click(column, row("Old"), 0);
  EXPECT_EQ(m.calls.last(), "setProjdel old");
  // With the confirmation open, button 0 is Remove. Its tip says that the kesps stay in the
  // project's folder.
  EXPECT_EQ(column.tipAt(trailingButtonRects(column.items()[column.find(row("Old"))].nav,
                                             column.layout().rects[column.find(row("Old"))], true)[0].center()),
            "Its kesps stay in /src/old");
  // The cross of another project moves the confirmation there.
  click(column, row("  api"), 0);
  EXPECT_EQ(m.calls.last(), "setProjdel api");
  // Index 4 is the last project: head, "All projects", "Web shop", "  api", "Old". One id holds
  // the confirmation, so moving it to "api" closes it here.
  EXPECT_EQ(section(column.items(), "Projects")[4], "Old [gone]");
  click(column, row("  api"), 1);
  EXPECT_EQ(m.calls.last(), "setProjdel ") << "Keep";
  // The same click twice does two things: the first hits the cross, the second hits Remove, which
  // has become button 0.
  click(column, row("Old"), 0);
  click(column, row("Old"), 0);
  EXPECT_EQ(m.calls.last(), "removeProject old");
  click(column, row("Add project…"));
  EXPECT_EQ(m.calls.last(), "addProject");
  click(column, row("All projects"));
  EXPECT_EQ(m.calls.last(), "selectProject all -1");
  const int web = column.find(row("Web shop"));
  EXPECT_EQ(column.tipAt(column.layout().rects[web].topLeft() + QPointF(30, 10)), "/src/web");
}

// --- Tags ------------------------------------------------------------------------------------

TEST_F(SidebarTest, TagRowsCountsAndTrailingStates) {
  struct Case {
    const char* name;
    bool open;
    BoardViewKind view;
    QStringList tagFilter;
    QString tagdel;
    bool tagnew;
    QString hover;
    QStringList rows;
  };
  // The project's tags come first in their own order, also without kesps. Other tags follow in
  // italics, and just those with a kesp in the view: "gone-tag" sits on a canceled kesp and shows
  // under all but not under active. A fold keeps the one filtered tag, and two values count as
  // none.
  const std::vector<Case> cases = {
      {"open, active view", true, BoardViewKind::active, {}, "", false, "",
       {"# Tags v +", "bug [1]", "ui [1]", "idea", "legacy/i [1]"}},
      {"done view changes the counts", true, BoardViewKind::done, {}, "", false, "",
       {"# Tags v +", "bug [1]", "ui", "idea"}},
      {"all view", true, BoardViewKind::all, {}, "", false, "",
       {"# Tags v +", "bug [2]", "ui [1]", "idea", "Bug/i [1]", "gone-tag/i [1]", "legacy/i [1]"}},
      {"hovered project tag offers the cross", true, BoardViewKind::active, {}, "", false, "ui",
       {"# Tags v +", "bug [1]", "ui [×]", "idea", "legacy/i [1]"}},
      {"hovered other tag keeps its count", true, BoardViewKind::active, {}, "", false, "legacy",
       {"# Tags v +", "bug [1]", "ui [1]", "idea", "legacy/i [1]"}},
      {"confirmation", true, BoardViewKind::active, {}, "idea", false, "",
       {"# Tags v +", "bug [1]", "ui [1]", "idea [Delete|Keep]", "legacy/i [1]"}},
      {"folded without a filter", false, BoardViewKind::active, {}, "", false, "", {"# Tags > +"}},
      {"folded with the field open", false, BoardViewKind::active, {}, "", true, "", {"# Tags > +", "<tag field>"}},
      {"folded on a project tag", false, BoardViewKind::active, {"ui"}, "", false, "", {"# Tags > +", "ui* [1]"}},
      {"folded on an other tag", false, BoardViewKind::active, {"legacy"}, "", false, "",
       {"# Tags > +", "legacy*/i [1]"}},
      {"an other tag not in the view shows no row", true, BoardViewKind::active, {"gone-tag"}, "", false, "",
       {"# Tags v +", "bug [1]", "ui [1]", "idea", "legacy/i [1]"}},
      {"two tag values select nothing", false, BoardViewKind::active, {"ui", "bug"}, "", false, "", {"# Tags > +"}},
  };
  for (const Case& c : cases) {
    m.view_ = c.view;
    // Starts from an empty query so that no filter carries over from the case before. A case
    // without a filter leaves the field out altogether.
    m.query_ = BQuery();
    if (!c.tagFilter.isEmpty()) m.query_.fields.insert("tag", c.tagFilter);
    m.tagdel_ = c.tagdel;
    m.tagnew_ = c.tagnew;
    SideFolds folds;
    folds.tags = c.open;
    EXPECT_EQ(section(sidebarItems(m, folds), "Tags", c.hover), c.rows) << c.name;
  }
  // Twelve tags: the field says so before anything is typed.
  m.query_ = BQuery();
  m.tagnew_ = true;
  m.projTags_.clear();
  for (int i = 0; i < 12; ++i) m.projTags_ << QStringLiteral("t%1").arg(i);
  // mid(1) drops the head, leaving the field and the notice that twelve is the limit.
  EXPECT_EQ(section(sidebarItems(m, SideFolds{}), "Tags").mid(1),
            (QStringList{"<tag field>", "~ 12 tags at most: delete one first."}));
}

TEST_F(SidebarTest, TagFieldAddsTagsOneAfterAnother) {
  // Declared before the column on purpose: locals are destroyed in reverse, so the column leaves
  // its parent first. The other way round the window would delete a child that lives on the stack.
  QWidget window;
  window.resize(208, 900);
  SideColumn column(m);
  column.setParent(&window);
  column.resize(208, 900);
  column.setVisibleHeight(900);
  // The field can take the focus only inside a window that is shown.
  window.show();
  click(column, head("Tags"), 0);
  EXPECT_EQ(m.calls.last(), "setTagnew 1");
  ASSERT_TRUE(column.tagField()->isVisibleTo(&window));
  QApplication::processEvents();  // the field takes the focus on the next turn
  EXPECT_TRUE(column.tagField()->hasFocus());
  EXPECT_EQ(column.tagField()->placeholderText(), "New tag, Enter");

  column.tagField()->setText("Crash");
  // Makes the model refuse the next tag. The field passes on the text as typed, "Crash" with its
  // capital, and empties only once the model accepts.
  m.addTagResult_ = false;
  {
    // Sent straight to the field, so its effect is complete when sendEvent() returns. The braces
    // let the second key press use the same name.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(column.tagField(), &enter);
  }
  EXPECT_EQ(m.calls.last(), "addTag Crash");
  EXPECT_EQ(column.tagField()->text(), "Crash") << "a refused tag stays in the field";
  m.addTagResult_ = true;
  {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(column.tagField(), &enter);
  }
  EXPECT_EQ(column.tagField()->text(), "");
  EXPECT_TRUE(column.tagField()->hasFocus());
  EXPECT_TRUE(m.tagnew_) << "submitting does not close the field";

  // The "+" closes it again; the typed text stays for next time.
  column.tagField()->setText("half");
  click(column, head("Tags"), 0);
  EXPECT_EQ(m.calls.last(), "setTagnew 0");
  EXPECT_FALSE(column.tagField()->isVisibleTo(&window));
  EXPECT_EQ(column.tagField()->text(), "half");

  SideFolds folds = column.folds();
  EXPECT_FALSE(folds.tags) << "the + does not unfold the tags";
  // The title, unlike the "+", unfolds the section; without this the rows clicked next would not
  // be there.
  click(column, head("Tags"));
  click(column, row("ui"));
  EXPECT_EQ(m.calls.last(), "selectTag ui");
  click(column, row("ui"), 0);
  EXPECT_EQ(m.calls.last(), "setTagdel ui");
  // The cross has given way to Delete as button 0, so the same click now deletes the tag.
  click(column, row("ui"), 0);
  EXPECT_EQ(m.calls.last(), "deleteTag ui");
  EXPECT_EQ(column.tipAt(column.layout().rects[column.find(row("legacy"))].topLeft() + QPointF(30, 10)),
            "Not in this project's tags any more");
}

// --- Priorities ------------------------------------------------------------------------------

TEST_F(SidebarTest, PriorityRowsInOrderAsFilters) {
  struct Case {
    const char* name;
    bool open;
    BoardViewKind view;
    QStringList chosen;
    QStringList rows;
  };
  // Priorities run from 1, urgent, to 4, low, with 0 for none in last place. Counts follow the
  // view: kesps 1 and 5 make Urgent 2 in active. Folded, the chosen rows keep that order, so {"4",
  // "1"} shows Urgent before Low.
  const std::vector<Case> cases = {
      {"open", true, BoardViewKind::active, {},
       {"# Priorities v", "Urgent [2]", "High [1]", "Medium", "Low", "No priority"}},
      {"done view", true, BoardViewKind::done, {"4"},
       {"# Priorities v", "Urgent", "High", "Medium", "Low* [1]", "No priority"}},
      {"folded without a condition", false, BoardViewKind::active, {}, {"# Priorities >"}},
      {"folded shows the chosen, urgent first", false, BoardViewKind::active, {"4", "1"},
       {"# Priorities >", "Urgent* [2]", "Low*"}},
      {"a value outside 0 to 4 selects nothing", false, BoardViewKind::active, {"7"}, {"# Priorities >"}},
      {"no priority", false, BoardViewKind::backlog, {"0"}, {"# Priorities >", "No priority* [1]"}},
  };
  for (const Case& c : cases) {
    m.view_ = c.view;
    m.query_ = BQuery();
    if (!c.chosen.isEmpty()) m.query_.fields.insert("priority", c.chosen);
    SideFolds folds;
    folds.prios = c.open;
    EXPECT_EQ(section(sidebarItems(m, folds), "Priorities"), c.rows) << c.name;
  }
  // Suggested kesps count only in the suggested view.
  m.notes_ = {kesp(1, "suggested", 2)};
  m.query_ = BQuery();
  m.view_ = BoardViewKind::all;
  EXPECT_EQ(section(sidebarItems(m, SideFolds{true, true, false, false, true}), "Priorities")[2], "High");
  m.view_ = BoardViewKind::suggested;
  EXPECT_EQ(section(sidebarItems(m, SideFolds{true, true, false, false, true}), "Priorities")[2], "High [1]");

  SideColumn column(m);
  column.resize(208, 900);
  column.setVisibleHeight(900);
  click(column, head("Priorities"));
  click(column, row("No priority"));
  // The filter gets the number as text; 0 is a value of its own here and does not mean "no
  // filter".
  EXPECT_EQ(m.calls.last(), "toggleFilter priority 0");
}

// --- Saved views -----------------------------------------------------------------------------

TEST_F(SidebarTest, SavedViewRowsHintsAndTrailingStates) {
  struct Case {
    const char* name;
    bool open;
    QList<BSavedView> views;
    QString query;
    QString viewdel;
    bool viewnew;
    QString hover;
    QStringList rows;
  };
  // The second view has two conditions, so that a query naming them in the other order can show
  // that the order does not matter for being in force.
  const QList<BSavedView> two = {{"Bugs", "tag:bug"}, {"Mine", "status:todo author:you"}};
  // A hint shows while there are no views, and its words depend on whether a filter is set; the
  // open field replaces it. Folded, the view in force stays visible, but an empty query matches
  // none.
  const std::vector<Case> cases = {
      {"no views, no filter", true, {}, "", "", false, "",
       {"# Saved views v +", "~ Set a filter, then + keeps it here."}},
      {"no views, a filter", true, {}, "tag:ui", "", false, "", {"# Saved views v +", "~ + keeps this filter here."}},
      {"no views, field open", true, {}, "tag:ui", "", true, "", {"# Saved views v +", "<view field>"}},
      {"two views, one in force in another order", true, two, "author:you status:todo", "", false, "",
       {"# Saved views v +", "Bugs", "Mine*"}},
      {"hover offers the cross", true, two, "", "", false, "Bugs", {"# Saved views v +", "Bugs [×]", "Mine"}},
      {"confirmation", true, two, "", "Mine", false, "", {"# Saved views v +", "Bugs", "Mine [Delete|Keep]"}},
      {"folded shows the view in force", false, two, "tag:bug", "", false, "", {"# Saved views > +", "Bugs*"}},
      {"folded with an empty query shows none", false, two, "", "", false, "", {"# Saved views > +"}},
      {"folded with no view in force", false, two, "tag:ui", "", false, "", {"# Saved views > +"}},
  };
  for (const Case& c : cases) {
    m.savedViews_ = c.views;
    m.query_ = BQuery(c.query);
    m.viewdel_ = c.viewdel;
    m.viewnew_ = c.viewnew;
    SideFolds folds;
    folds.views = c.open;
    EXPECT_EQ(section(sidebarItems(m, folds), "Saved views", c.hover), c.rows) << c.name;
  }
}

TEST_F(SidebarTest, SavedViewAddNeedsAFilterAndUnfolds) {
  QWidget window;
  window.resize(208, 900);
  SideColumn column(m);
  column.setParent(&window);
  column.resize(208, 900);
  column.setVisibleHeight(900);
  window.show();
  click(column, head("Saved views"), 0);
  // Without a filter the "+" gives a message and changes nothing else: the field stays closed and
  // the section folded.
  EXPECT_EQ(m.calls.last(), "toast Set a filter first: a view is a named filter");
  EXPECT_FALSE(m.viewnew_);
  EXPECT_FALSE(column.folds().views);

  m.query_ = BQuery("tag:bug");
  click(column, head("Saved views"), 0);
  EXPECT_EQ(m.calls.last(), "setViewnew 1");
  // Differs from the tags, whose "+" leaves the fold alone: here the section opens, and the new
  // state is stored as after a click on the title.
  EXPECT_TRUE(column.folds().views);
  EXPECT_EQ(defaults->optBool(kSideViewsOpen), true);
  // The field takes the focus on the next turn of the event loop, so the check must wait for it.
  QApplication::processEvents();
  EXPECT_TRUE(column.viewField()->hasFocus());
  EXPECT_EQ(column.viewField()->placeholderText(), "Name the view, Enter");
  column.viewField()->setText("Bugs");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(column.viewField(), &enter);
  EXPECT_EQ(m.calls.last(), "saveView Bugs");
  EXPECT_EQ(column.viewField()->text(), "");
  EXPECT_FALSE(column.viewField()->isVisibleTo(&window)) << "a successful save closes the field";

  // The list of views is set by hand, and the signal makes the column show the rows that the
  // clicks below look for.
  m.savedViews_ = {{"Bugs", "tag:bug"}, {"UI", "tag:ui"}};
  emit m.changed();
  click(column, row("Bugs"));
  EXPECT_EQ(m.calls.last(), "selectSavedView Bugs");
  EXPECT_EQ(column.tipAt(column.layout().rects[column.find(row("UI"))].topLeft() + QPointF(30, 10)), "tag:ui");
  click(column, row("UI"), 0);
  EXPECT_EQ(m.calls.last(), "setViewdel UI");
  // With one confirmation open, another view's cross moves it.
  click(column, row("Bugs"), 0);
  EXPECT_EQ(m.calls.last(), "setViewdel Bugs");
  // The confirmation is now on this row, so button 0 is Delete and no longer the cross.
  click(column, row("Bugs"), 0);
  EXPECT_EQ(m.calls.last(), "deleteView Bugs");
}

// --- Foot and root ---------------------------------------------------------------------------

TEST_F(SidebarTest, AppearanceSwitchAndTheSidebarInTheRoot) {
  m.server_ = BoardWindowModel::Server::down;
  m.projectId_ = QStringLiteral("all");
  BoardRoot root(m);
  root.resize(1000, 700);
  root.show();
  BoardSidebar* side = root.sidebar();
  ASSERT_TRUE(side);
  EXPECT_EQ(side->geometry(), QRect(0, 0, 228, 700));
  // The sidebar covers 0 to 227, one column is left between the two, and the main part takes the
  // rest: 229 + 771 = 1000.
  EXPECT_EQ(root.mainRect(), QRect(229, 0, 771, 700));
  SideColumn* column = side->column();
  const int foot = column->find([](const SideItem& it) { return it.kind == SideItem::Kind::themeSwitch; });
  ASSERT_GE(foot, 0) << "the switch shows with all projects and the board down";
  // The foot rests on the bottom edge of the visible area, so the switch can be reached without
  // scrolling.
  EXPECT_EQ(column->layout().rects[foot].bottom(), side->scroll()->viewport()->height());
  const auto theSwitch = [](const SideItem& it) { return it.kind == SideItem::Kind::themeSwitch; };
  // Dark, then system twice: choosing the cell already chosen still reaches the model. The check
  // looks at the last three calls, so whatever the model logged earlier does not matter.
  for (int cell : {2, 0, 0}) click(*column, theSwitch, cell);
  EXPECT_EQ(m.calls.mid(m.calls.size() - 3), (QStringList{"setTheme dark", "setTheme system", "setTheme system"}));
  EXPECT_EQ(column->tipAt(themeCellRects(column->layout().rects[foot])[1].center()), "Light");
}
