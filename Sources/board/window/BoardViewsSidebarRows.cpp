// What the sidebar shows: its rows, made from the model and the fold states.
#include "board/window/BoardViewsSidebar.h"

#include "board/window/BoardDetailReview.h"

#include "platform/Defaults.h"
#include "plugins/Plugins.h"

#include <QSet>

#include <algorithm>

using namespace SideTexts;

namespace {
// This one string serves both as the row key and as the project id compared with m.projectId(), so
// the total row and the test in sidebarItems must keep using the same value.
const QString kAll = QStringLiteral("all");
constexpr int kMaxTags = 12;

// Counts below 1 give an empty text through sideCount, so a row with nothing in it shows no "0".
SideTrailing countText(qint64 n) { return SideTrailing{sideCount(n), {}}; }

// These actions carry their data in arg, and the view kind is only a filler. viewList spells out
// its SideAction in full because there the kind is the payload.
SideAction act(SideAction::Do what, QString arg = {}) {
  return SideAction{what, std::move(arg), BoardViewKind::active};
}

// A cross asks first and removes nothing by itself: its callers pass a setProjdel, setTagdel or
// setViewdel action that names the row, and the next build of the list puts the confirm buttons
// there.
SmallX cross(QString tip, SideAction action) { return SmallX{kCross, false, false, std::move(tip), std::move(action)}; }

// The second step of a removal. Callers pass the real removal as yesAction and, as keep, the same
// set...del action with an empty argument.
QList<SmallX> confirm(const QString& yes, QString yesTip, SideAction yesAction, SideAction keep) {
  return {SmallX{yes, true, true, std::move(yesTip), std::move(yesAction)},
          SmallX{kKeep, false, true, QString(), std::move(keep)}};
}

SideItem navItem(NavRow row) {
  SideItem it;
  it.kind = SideItem::Kind::nav;
  it.nav = std::move(row);
  return it;
}

// The open state is read here once, so a header and the rows under it have to be made from the
// same SideFolds. The header is put out for a folded section too, as it is what opens it again.
SideItem foldItem(QString title, const QString& key, const SideFolds& folds, std::optional<QString> addTip = {},
                  SideAction add = {}) {
  SideItem it;
  it.kind = SideItem::Kind::fold;
  it.fold = FoldHead{std::move(title), key, folds.isOpen(key), std::move(addTip), std::move(add)};
  return it;
}

// Kinds such as tagField or themeSwitch need no text, as the kind says it all. Callers add foot,
// used or cap to the returned item themselves.
SideItem textItem(SideItem::Kind kind, QString text = {}) {
  SideItem it;
  it.kind = kind;
  it.text = std::move(text);
  return it;
}

// --- The sections ----------------------------------------------------------------------

void projectList(QList<SideItem>& out, const BoardWindowModel& m, const SideFolds& folds) {
  const QList<BProject> projects = m.projects();
  // With no projects the add row shows whatever the fold state is, while further down a folded
  // section hides it.
  if (projects.isEmpty()) {
    // A person with no project yet gets the one way to make the first.
    out << foldItem(kProjects, kSideProjectsOpen, folds);
    NavRow add;
    add.key = QStringLiteral("+");
    add.icon.kind = SideIcon::Kind::plus;
    add.title = kAddProject;
    add.action = act(SideAction::Do::addProject);
    add.tip = kAddProjectTip;
    out << navItem(std::move(add));
    return;
  }
  // An absent id equals no string, so with no project chosen neither the total row nor any project
  // row is marked.
  const std::optional<QString> pid = m.projectId();
  const QString del = m.projdel();
  out << foldItem(kProjects, kSideProjectsOpen, folds);
  // Folding hides everything but the selection. With the section closed and "all" chosen only the
  // total row stays; with a project chosen only that project's row does.
  if (folds.projects || pid == kAll) {
    qint64 total = 0;
    // Missing projects count here too, although their own rows show kGone instead of a number.
    // Open counts of 3, 0 and 4 give 7.
    for (const BProject& p : projects) total += p.open;
    NavRow all{kAll, pid == kAll, SideIcon{}, kAllProjects, false, countText(total), countText(total),
               act(SideAction::Do::selectProject, kAll), QString()};
    all.icon.kind = SideIcon::Kind::tile;
    all.icon.tile = ProjectTile{QString(), QString(), true};
    out << navItem(std::move(all));
  }
  for (const BProject& p : projects) {
    if (!folds.projects && pid != p.id) continue;
    NavRow row;
    row.key = p.id;
    row.on = pid == p.id;
    row.icon.kind = SideIcon::Kind::tile;
    row.icon.tile = ProjectTile{p.name, p.id, false};
    row.title = p.name;
    row.action = act(SideAction::Do::selectProject, p.id);
    row.tip = p.dir;
    // While a removal is being asked about, both trailing states hold the same buttons, so the
    // question does not change or vanish as the pointer enters or leaves the row.
    if (del == p.id) {
      row.rest.buttons = confirm(kRemove, kStayIn + p.dir, act(SideAction::Do::removeProject, p.id),
                                 act(SideAction::Do::setProjdel));
      row.hovered = row.rest;
    } else {
      // At rest the row shows its count; under the pointer the cross takes that place.
      row.rest.text = p.missing ? kGone : sideCount(p.open);
      row.hovered.buttons = {cross(kRemoveTip, act(SideAction::Do::setProjdel, p.id))};
    }
    out << navItem(std::move(row));
  }
  if (folds.projects) {
    NavRow add;
    add.key = QStringLiteral("+");
    add.icon.kind = SideIcon::Kind::plus;
    add.title = kAddProject;
    add.action = act(SideAction::Do::addProject);
    add.tip = kAddProjectTip;
    out << navItem(std::move(add));
  }
}

void viewList(QList<SideItem>& out, const BoardWindowModel& m) {
  // From the counts kept per list, not a pass over every kesp: the sidebar
  // is made again for every change, each search result among them.
  const bool anySuggested = m.count(BoardViewKind::suggested) > 0;
  for (const SideViewKind& v : sideViewKinds()) {
    // Suggested hides when it is empty, except while it is the current view, as the selected row
    // would otherwise drop out of the list.
    if (v.kind == BoardViewKind::suggested && !anySuggested && m.view() != BoardViewKind::suggested) continue;
    NavRow row;
    row.key = BoardViewKinds::rawValue(v.kind);
    // Being the current view is not enough: while m.open() is set, no view row is marked.
    row.on = m.view() == v.kind && !m.open();
    row.icon.kind = SideIcon::Kind::mark;
    row.icon.mark = BMark::status(v.mark);
    row.title = v.title;
    row.rest = row.hovered = countText(m.count(v.kind));
    row.action = SideAction{SideAction::Do::selectView, QString(), v.kind};
    out << navItem(std::move(row));
  }
}

void tagSection(QList<SideItem>& out, const BoardWindowModel& m, const SideFolds& folds, const BoardWindowModel::ViewCounts& counts) {
  out << foldItem(kTags, kSideTagsOpen, folds, kAddTagTip, act(SideAction::Do::toggleTagnew));
  const QStringList own = m.projTags();
  const QString current = m.tag();
  const QString del = m.tagdel();
  // Tags that occur in the counts but are not the project's own. They follow the own tags, in the
  // order of allTags.
  QStringList others;
  for (const QString& t : counts.allTags)
    if (!own.contains(t)) others << t;
  const auto tagRow = [&](const QString& t, int count, bool mine) {
    NavRow row;
    row.key = t;
    row.on = t == current;
    row.icon.kind = SideIcon::Kind::dot;
    row.icon.tag = t;
    row.icon.frame = 14;
    row.title = t;
    row.italic = !mine;
    row.action = act(SideAction::Do::selectTag, t);
    row.tip = mine ? QString() : kOtherTagTip;
    // The same two steps as for a project: first the cross, then the confirm buttons in both
    // trailing states.
    if (del == t) {
      row.rest.buttons =
          confirm(kDelete, kKeepsTagTip, act(SideAction::Do::deleteTag, t), act(SideAction::Do::setTagdel));
      row.hovered = row.rest;
    } else {
      row.rest = countText(count);
      // Only the project's own tags can be deleted here.
      row.hovered = row.rest;
      if (mine) row.hovered = SideTrailing{QString(), {cross(kDeleteTagTip, act(SideAction::Do::setTagdel, t))}};
    }
    return navItem(std::move(row));
  };
  for (const QString& t : own) {
    // A folded section keeps only the tag that is filtering now. An own tag stays listed with a
    // count of zero, unlike the others below.
    if (!folds.tags && t != current) continue;
    out << tagRow(t, counts.tags.value(t), true);
  }
  for (const QString& t : others) {
    const int count = counts.tags.value(t);
    // The count is tested before the fold, so a tag that is not the project's own goes once
    // nothing carries it, even when it is the current one.
    if (count < 1 || (!folds.tags && t != current)) continue;
    out << tagRow(t, count, false);
  }
  // The field for a new tag does not depend on the fold, so it also appears under a closed header.
  if (m.tagnew()) {
    out << textItem(SideItem::Kind::tagField);
    // Only own tags count towards the limit: with 11 the field stands alone, with 12 the note
    // comes below it.
    if (own.size() >= kMaxTags) out << textItem(SideItem::Kind::tagLimit, kTagLimit);
  }
}

void prioritySection(QList<SideItem>& out, const BoardWindowModel& m, const SideFolds& folds,
                     const BoardWindowModel::ViewCounts& counts) {
  out << foldItem(kPriorities, kSidePriosOpen, folds);
  // The query holds its values as text, so each number is turned into a string before it is
  // compared. Several priorities can be on at once.
  const QStringList chosen = m.queryValues(QStringLiteral("priority"));
  // Zero comes last on screen but stays index 0 in the tables. The number indexes both
  // BS::priorities() and counts.priorities, so each needs entries for 0 to 4 in that order.
  for (const qint64 p : {1, 2, 3, 4, 0}) {
    const QString key = QString::number(p);
    const bool on = chosen.contains(key);
    if (!folds.prios && !on) continue;
    NavRow row;
    row.key = key;
    row.on = on;
    row.icon.kind = SideIcon::Kind::prio;
    row.icon.priority = p;
    row.title = BS::priorities()[static_cast<int>(p)];
    row.rest = row.hovered = countText(counts.priorities[static_cast<size_t>(p)]);
    row.action = act(SideAction::Do::togglePriority, key);
    out << navItem(std::move(row));
  }
}

void savedViewSection(QList<SideItem>& out, const BoardWindowModel& m, const SideFolds& folds) {
  out << foldItem(kSavedViews, kSideViewsOpen, folds, kAddViewTip, act(SideAction::Do::addView));
  const QList<BSavedView> views = m.savedViews();
  const QString del = m.viewdel();
  for (const BSavedView& v : views) {
    const bool on = m.isOn(v);
    if (!folds.views && !on) continue;
    NavRow row;
    // The name is the view's only identity here: selecting, asking and deleting all go by it. Two
    // views with one name would both show the confirm buttons.
    row.key = v.name;
    row.on = on;
    row.icon.kind = SideIcon::Kind::mark;
    row.icon.mark = BMark::filter(false);
    row.icon.size = 13;
    row.icon.frame = 14;
    row.title = v.name;
    row.action = act(SideAction::Do::selectSavedView, v.name);
    row.tip = v.query;
    if (del == v.name) {
      row.rest.buttons =
          confirm(kDelete, QString(), act(SideAction::Do::deleteView, v.name), act(SideAction::Do::setViewdel));
      row.hovered = row.rest;
    } else {
      // The rest state stays empty, so a saved view shows nothing at its end until the pointer is
      // over it.
      row.hovered.buttons = {cross(kDeleteViewTip, act(SideAction::Do::setViewdel, v.name))};
    }
    out << navItem(std::move(row));
  }
  // The hint stands in for an empty list, and gives way once the name field opens. Its words
  // depend on whether the query is empty.
  if (folds.views && views.isEmpty() && !m.viewnew())
    out << textItem(SideItem::Kind::viewHint, m.query().isEmpty() ? kHintNoFilter : kHintFilter);
  if (m.viewnew()) out << textItem(SideItem::Kind::viewField);
}

// The current project's sharing row, when the sync feature gives one.
void sharingRow(QList<SideItem>& out, const BoardWindowModel& m) {
  const BoardWindowModel::CloudRows rows = m.cloudRows();
  // Both values are dereferenced below, so this check has to come first.
  if (!rows.shareTitle || !m.projectId()) return;
  NavRow row;
  row.key = QStringLiteral("share");
  row.on = rows.shareOn;
  row.icon.kind = SideIcon::Kind::plus;
  row.title = *rows.shareTitle;
  row.action = SideAction{SideAction::Do::openShare, *m.projectId(), BoardViewKind::active};
  row.tip = rows.shareTip.value_or(QString());
  // Set for both states, so the dot does not disappear under the pointer.
  if (rows.shareDot) row.rest.dot = row.hovered.dot = *rows.shareDot;
  out << navItem(std::move(row));
}

// The account at the foot: who is signed in with the account's menu, or the
// way to sign in, or that sync is not set up; then the synced storage.
void accountRows(QList<SideItem>& out, const BoardWindowModel& m) {
  const BoardWindowModel::CloudRows rows = m.cloudRows();
  // Without sync there is neither an account nor storage to show, so the note is the only account
  // item.
  if (!rows.syncSetUp) {
    SideItem note = textItem(SideItem::Kind::syncNote, kSyncNotSetUp);
    note.foot = true;
    out << note;
    return;
  }
  NavRow row;
  row.key = QStringLiteral("account");
  if (rows.email) {
    row.icon.kind = SideIcon::Kind::avatar;
    // The letter comes from the name, or from the address when the name is empty.
    row.icon.tag = BoardDetailReview::avatarLetter(QStringLiteral("you"), rows.name.isEmpty() ? *rows.email : rows.name);
    row.icon.frame = 20;
    // The title may be a display form of the address, but the tip names the real one.
    row.title = rows.shownEmail.isEmpty() ? *rows.email : rows.shownEmail;
    row.tip = kSignedInAs + *rows.email;
    row.action = act(SideAction::Do::accountMenu);
    row.rest.buttons = {SmallX{kAccountMenu, false, false, kSignOutTip, act(SideAction::Do::accountMenu)}};
    row.hovered = row.rest;
  } else {
    row.icon.kind = SideIcon::Kind::avatar;
    row.title = kSignInToShare;
    row.action = act(SideAction::Do::signIn);
    row.tip = kSignInTip;
  }
  SideItem it = navItem(std::move(row));
  it.foot = true;
  out << it;
  // Storage needs a signed-in account as well as figures. The pair is used first, then the cap;
  // the raw values travel beside the finished text.
  if (rows.email && rows.storage) {
    SideItem storage = textItem(SideItem::Kind::storage);
    storage.used = rows.storage->first;
    storage.cap = rows.storage->second;
    storage.text = rows.usedText + QStringLiteral(" of ") + rows.capText;
    storage.nav.tip = rows.emailUsTip;
    storage.foot = true;
    out << storage;
  }
}

}  // namespace

// --- Fold states -------------------------------------------------------------------------

SideFolds SideFolds::load() {
  // A key that was never stored takes its default: the two project sections start open, the other
  // three closed. A stored false is a real answer and is kept.
  const Defaults& d = Defaults::standard();
  SideFolds f;
  f.projects = d.optBool(kSideProjectsOpen).value_or(true);
  f.project = d.optBool(kSideProjectOpen).value_or(true);
  f.tags = d.optBool(kSideTagsOpen).value_or(false);
  f.views = d.optBool(kSideViewsOpen).value_or(false);
  f.prios = d.optBool(kSidePriosOpen).value_or(false);
  return f;
}

bool SideFolds::isOpen(const QString& key) const {
  if (key == kSideProjectsOpen) return projects;
  if (key == kSideProjectOpen) return project;
  if (key == kSideTagsOpen) return tags;
  if (key == kSideViewsOpen) return views;
  if (key == kSidePriosOpen) return prios;
  // An unknown key reads as closed.
  return false;
}

// Changes the field and the stored default together. An unknown key returns before the write, so
// only the five known keys are ever stored from here.
void SideFolds::set(const QString& key, bool open) {
  if (key == kSideProjectsOpen) projects = open;
  else if (key == kSideProjectOpen) project = open;
  else if (key == kSideTagsOpen) tags = open;
  else if (key == kSideViewsOpen) views = open;
  else if (key == kSidePriosOpen) prios = open;
  else return;
  Defaults::standard().set(key, open);
}

// --- Tables ------------------------------------------------------------------------------

QString sideCount(qint64 n) { return n >= 1 ? QString::number(n) : QString(); }

const QList<SideViewKind>& sideViewKinds() {
  static const QList<SideViewKind> table = {
      {BoardViewKind::active, QStringLiteral("Active"), QStringLiteral("progress")},
      {BoardViewKind::backlog, QStringLiteral("Backlog"), QStringLiteral("backlog")},
      {BoardViewKind::suggested, QStringLiteral("Suggested"), QStringLiteral("suggested")},
      {BoardViewKind::review, QStringLiteral("Ready to check"), QStringLiteral("review")},
      {BoardViewKind::all, QStringLiteral("All kesps"), QStringLiteral("todo")},
      {BoardViewKind::done, QStringLiteral("Done"), QStringLiteral("done")},
      {BoardViewKind::canceled, QStringLiteral("Canceled"), QStringLiteral("canceled")},
  };
  return table;
}

const QList<std::pair<QString, QString>>& sideThemes() {
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral("system"), QStringLiteral("Follow the system")},
      {QStringLiteral("light"), QStringLiteral("Light")},
      {QStringLiteral("dark"), QStringLiteral("Dark")},
  };
  return table;
}

// Builds the whole list anew from the model and the folds, top to bottom, and keeps nothing
// between calls. The sections that belong to one project appear only when the server state is ok
// and "all" is not chosen.
QList<SideItem> sidebarItems(const BoardWindowModel& m, const SideFolds& folds) {
  QList<SideItem> out;
  projectList(out, m, folds);
  // An absent project counts as not "all".
  if (m.projectId() != kAll && m.server() == BoardWindowModel::Server::ok) {
    out << foldItem(m.projectName(), kSideProjectOpen, folds);
    // This fold covers the view list alone. Sharing, tags, priorities and saved views follow even
    // when it is closed.
    if (folds.project) viewList(out, m);
    sharingRow(out, m);
    // Counted once per list and view kind: the sidebar is made again for
    // every change announced, a key in the search field too.
    const BoardWindowModel::ViewCounts counts = m.viewCounts();
    tagSection(out, m, folds, counts);
    prioritySection(out, m, folds, counts);
    savedViewSection(out, m, folds);
  }
  // What concerns this computer rather than one project: the plug-ins.
  const std::optional<BoardSheet> sheet = m.sheet();
  out << textItem(SideItem::Kind::head, kThisMac);
  {
    NavRow row;
    row.key = QStringLiteral("sheet:plugins");
    row.on = sheet && sheet->kind == BoardSheet::Kind::plugins;
    row.icon.kind = SideIcon::Kind::puzzle;
    row.title = kPlugins;
    // The number is written directly and not through countText, so zero plug-ins still shows as 0.
    row.rest.text = QString::number(Plugin::onCount()) + kPluginsOn;
    row.hovered = row.rest;
    row.action = SideAction{SideAction::Do::openSheet, QStringLiteral("plugins"), BoardViewKind::active};
    row.tip = kPluginsTip;
    out << navItem(std::move(row));
  }
  // The foot: the settings and statistics sheets, then the appearance switch.
  const auto sheetRow = [&](BoardSheet::Kind kind, const QString& title, SideIcon::Kind icon, const QString& arg,
                            const QString& tip) {
    NavRow row;
    // arg names the sheet twice, in the row key and in the action, so "settings" gives the key
    // "sheet:settings".
    row.key = QStringLiteral("sheet:") + arg;
    row.on = sheet && sheet->kind == kind;
    row.icon.kind = icon;
    row.title = title;
    row.action = SideAction{SideAction::Do::openSheet, arg, BoardViewKind::active};
    row.tip = tip;
    SideItem it = navItem(std::move(row));
    it.foot = true;
    out << it;
  };
  sheetRow(BoardSheet::Kind::settings, kSettings, SideIcon::Kind::gear, QStringLiteral("settings"), kSettingsTip);
  sheetRow(BoardSheet::Kind::stats, kStats, SideIcon::Kind::chart, QStringLiteral("stats"), kStatsTip);
  accountRows(out, m);
  SideItem themes = textItem(SideItem::Kind::themeSwitch);
  // Last of the items marked foot, after the two sheets and the account rows.
  themes.foot = true;
  out << themes;
  return out;
}
