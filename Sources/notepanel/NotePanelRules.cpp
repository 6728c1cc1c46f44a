/*
 * Works out the panel's decisions from the arguments alone: no widget is touched and no panel
 * state is kept, so the caller has to carry out what comes back. Tag lookups go through
 * findProject() and fall back to the default list, and the stops that ringStops() builds are the
 * ones nextStop() steps through. placeNear() and fitTop() take y downward, flip it for their sums
 * and flip it back on return. decideKey() is a chain of early returns, so moving one of its rows
 * can change what a key does.
 */
#include "notepanel/NotePanelRules.h"

#include "records/BoardRecords.h"

#include <QRegularExpression>

#include <algorithm>

// The texts NotePanelRules.h names, made once at start rather than in every file that includes it.
namespace NoteRules {
// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const QString kFeedbackProject = QStringLiteral("vesk-feedback");

std::optional<QString> projectNameProblem(const QString& name) {
  constexpr qsizetype kMaxProjectName = 200;  // as the board takes them
  if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
    return QStringLiteral("A project name is one line: take out the line break");
  // The size is in UTF-16 units, so a character outside the basic plane counts as two. Exactly 200
  // passes, and so does an empty name.
  if (name.size() > kMaxProjectName)
    return QStringLiteral("A project name is %1 characters at most; this one has %2").arg(kMaxProjectName).arg(name.size());
  return std::nullopt;
}
const QString kReportStaysNotice = QStringLiteral("Saved on this computer only: this sync service takes no reports yet");
const QString kReportGoesConfirm = QStringLiteral("This goes to the ostrevin team: your kesp, its screenshot and context.");
const QString kReportStaysConfirm =
    QStringLiteral("This stays on this computer: the sync service takes no reports about ostrevin yet.");
}  // namespace NoteRules

namespace NoteRules {

const QStringList& defaultTags() { return defaultProjectTags(); }

// For "#Bug, (#ui) a#b #bug" this gives "bug" and "ui": "a#b" has a letter before its "#", and the
// last tag is a repeat. The closing lookahead drops a name of 21 characters altogether instead of
// cutting it to 20.
QStringList hashTags(const QString& text) {
  // Unicode properties on, so that white space and letters are Unicode's,
  // not ASCII's alone.
  static const QRegularExpression pattern(
      QStringLiteral(R"((?:^|(?<=[\s(]))#(\p{L}[\p{L}\p{N}_-]{0,19})(?![\p{L}\p{N}_-]))"),
      QRegularExpression::UseUnicodePropertiesOption);
  QStringList found;
  if (!pattern.isValid()) return found;
  auto matches = pattern.globalMatch(text);
  while (matches.hasNext()) {
    const QString name = matches.next().captured(1).toLower();
    // Compared after lower-casing, so that "#Bug" and "#bug" count as one tag.
    if (!found.contains(name)) found.append(name);
  }
  return found;
}

// The pointer goes into the caller's vector and holds only until that vector changes or goes away.
const Project* findProject(const std::vector<Project>& projects, const std::optional<QString>& id) {
  if (!id) return nullptr;
  for (const Project& p : projects)
    if (p.id == *id) return &p;
  return nullptr;
}

QStringList projectTagList(const std::vector<Project>& projects, const std::optional<QString>& project) {
  const Project* p = findProject(projects, project);
  // A list that is present but empty is returned as it is; only a missing one gives the defaults.
  if (p && p->tags) return *p->tags;
  return defaultTags();
}

QString infoShown(const QString& info, const QFontMetricsF& fm, qreal width) {
  if (fm.horizontalAdvance(info) <= width) return info;
  static const QString kBetween = QStringLiteral(" \u00B7 ");
  // Only the first separator splits the line, so a later one stays part of the title.
  const qsizetype at = info.indexOf(kBetween);
  if (at < 0) return fm.elidedText(info, Qt::ElideRight, width);
  const QString app = info.left(at);
  QString title = info.mid(at + kBetween.size());
  // Browsers and editors end their titles with their own name, which the
  // line already starts with: that ending goes first.
  static const QRegularExpression ending(QStringLiteral("\\s+[-\u2013\u2014|]\\s+([^-\u2013\u2014|]+)$"));
  if (const auto m = ending.match(title); m.hasMatch()) {
    const QStringList appWords = app.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList endWords = m.captured(1).toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // One whole word in common is enough: "Firefox" as the application matches the ending "Mozilla
    // Firefox", so "Docs — Mozilla Firefox" becomes "Docs".
    const bool names = std::any_of(endWords.begin(), endWords.end(), [&](const QString& w) { return appWords.contains(w); });
    // A title that is nothing but the ending is kept, or no title would be left.
    if (names && m.capturedStart() > 0) title.truncate(m.capturedStart());
  }
  const QString head = app + kBetween;
  const qreal room = width - fm.horizontalAdvance(head);
  const QString shortTitle = fm.elidedText(title, Qt::ElideRight, std::max<qreal>(room, 0));
  // With four ellipses' width or less left, the title would say next to nothing, so the whole line
  // is cut at its right instead. With 10 pixels of room and an ellipsis 8 wide, 10 is under 32 and
  // this branch is taken.
  if (room <= fm.horizontalAdvance(QStringLiteral("\u2026")) * 4 || shortTitle.isEmpty())
    return fm.elidedText(info, Qt::ElideRight, width);
  return head + shortTitle;
}

// "My App (v2)!" first becomes "my-app--v2--", then "my-app-v2-" once runs are folded, then
// "my-app-v2". Letters and digits of any script stay. Folding loops because one pass only halves a
// long run.
QString projectFolderName(const QString& name) {
  QString slug;
  for (const QChar c : name.toLower()) slug.append(c.isLetterOrNumber() ? c : QChar('-'));
  while (slug.contains(QStringLiteral("--"))) slug.replace(QStringLiteral("--"), QStringLiteral("-"));
  while (slug.startsWith('-')) slug.remove(0, 1);
  while (slug.endsWith('-')) slug.chop(1);
  return slug.isEmpty() ? QStringLiteral("notes") : slug;
}

// A frame's edges count as inside, so a point on the border of two screens goes to the one listed
// first.
std::optional<ScreenArea> screenAt(QPointF p, const std::vector<ScreenArea>& screens) {
  for (const ScreenArea& s : screens)
    if (s.frame.contains(p)) return s;
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

// The arithmetic below is done with y pointing up (each y negated), the way
// the rules are stated: "below" and "above" then keep their plain sense.
QPointF placeNear(QPointF p, const QRectF& v, double height) {
  const double w = kPanelWidth;
  const double vMinX = v.left(), vMaxX = v.left() + v.width();
  // Negating swaps the ends: a frame from 0 down to 1000 runs here from -1000 at its bottom to 0
  // at its top.
  const double vMinY = -(v.top() + v.height()), vMaxY = -v.top();
  const double screenY = -p.y();
  double x = p.x() + kPlaceGap;
  // On a frame ending at 1920 with the point at 1500, the right side would need 2138, so the panel
  // starts at 1500 - 18 - 620 = 862.
  if (vMaxX < p.x() + kPlaceGap + w) x = p.x() - kPlaceGap - w;
  double y = screenY - kPlaceGap - height;  // bottom edge
  // With the point at 900 on a frame 1000 high, a panel 200 high would end at 1118, so it goes
  // above and covers 682 to 882.
  if (y < vMinY) y = screenY + kPlaceGap;
  // The order of these clamps decides which edge wins when the panel does not fit: the later one
  // of each pair overrides the earlier.
  if (x <= vMinX + kScreenInset) x = vMinX + kScreenInset;
  if (x > vMaxX - w - kScreenInset) x = vMaxX - w - kScreenInset;
  if (y <= vMinY + kScreenInset) y = vMinY + kScreenInset;
  if (y > vMaxY - height - kScreenInset) y = vMaxY - height - kScreenInset;
  return {x, -(y + height)};
}

// On a frame from 0 to 800, a panel at 700 that grows to 200 high would end at 900; its bottom
// moves to 792 and the new top is 592.
double fitTop(double top, double height, const QRectF& v) {
  if (!(v.height() > 0)) return top;
  const double vMinY = -(v.top() + v.height()), vMaxY = -v.top();
  double y = -(top + height);  // bottom edge, y up
  if (y < vMinY + kScreenInset) y = vMinY + kScreenInset;
  if (y + height > vMaxY - kScreenInset) y = std::max(vMinY + kScreenInset, vMaxY - kScreenInset - height);
  return -(y + height);
}

// Widths 300, 280 and 100 start at 14, 320 and, as 606 + 100 passes the edge, at 14 again one row
// down, so bottom is top + 62. Without widths it is top + 32.
TagRows layoutTagRow(const std::vector<double>& widths, double top) {
  TagRows rows;
  double x = kMargin, t = top;
  for (const double w : widths) {
    if (x + w > kRightEdge && x > kMargin) {
      t += kTagRowStep;
      x = kMargin;
    }
    rows.origins.emplace_back(x, t);
    x += w + 6;
  }
  rows.bottom = t + 32;
  return rows;
}

// A cap under 80 is raised to 80, yet a strip is never shown higher than it is: 300 under a cap of
// 40 gives 80, 50 stays 50.
double stripVisibleHeight(double stripHeight, std::optional<double> cap) {
  const double c = cap.value_or(stripHeight);
  return std::min(stripHeight, std::max(c, 80.0));
}

KeyDecision decideKey(const KeyPress& k, const KeyState& s) {
  const bool isReturn = k.key == Key::returnKey || k.key == Key::enter;
  const bool isEscape = k.key == Key::escape;
  KeyDecision d;
  // Comes before every other row, so that holding Return down cannot save and then also answer the
  // confirmation that save opens.
  if (isReturn && !k.anyModifier() && k.autoRepeat) return {KeyAction::swallow};
  if (s.confirming) {
    if (isReturn) return {KeyAction::confirmSend};
    if (isEscape) return {KeyAction::confirmBack};
    if (k.key == Key::space) return {KeyAction::flipConfirmSkip};
    return {KeyAction::swallow};
  }
  if (s.projectNameOpen && isEscape) return {KeyAction::endNewProject};
  if (s.projectNameOpen && isReturn) return {KeyAction::commitNewProject};
  if (s.tagFieldOpen && isEscape) return {KeyAction::endAddTag};
  if (s.tagFieldOpen && isReturn) return {KeyAction::commitAddTag};
  if (k.key == Key::tab && !k.control && !k.option && !k.command && s.textHasFocus && !s.projectNameOpen &&
      !s.tagFieldOpen) {
    if (k.autoRepeat) return {KeyAction::swallow};
    return {k.shift ? KeyAction::cycleBackward : KeyAction::cycleForward};
  }
  if (s.controlFocused) {
    if (k.key == Key::space && !k.anyModifier() && s.focusedControlUsable)
      return {k.autoRepeat ? KeyAction::swallow : KeyAction::activateControl};
    // No return here: the key leaves the control and still does its usual work, so the rows below
    // must hand this flag on.
    d.clearFocus = true;
  }
  if (s.plusLit && isEscape) return {KeyAction::unlightPlus, d.clearFocus};
  if (s.plusLit && isReturn && !k.anyModifier()) return {KeyAction::startAddTag, d.clearFocus};
  if (isEscape) return {KeyAction::escape, d.clearFocus};
  // Escape has already returned above, so a second Escape still finds the armed state; the keys
  // that get this far end it.
  if (s.escArmed) d.disarm = true;
  if (isReturn && !s.textHasFocus) {
    d.action = KeyAction::save;
    return d;
  }
  // While reporting or attaching this row is skipped, and the key ends as a pass below.
  if (k.command && !k.shift && !k.option && !k.control && k.key == Key::letter && k.letter == 'b' &&
      !s.reportingBox && !s.attaching) {
    d.action = KeyAction::toggleBacklog;
    return d;
  }
  if (k.command && k.key == Key::letter) {
    switch (k.letter.unicode()) {
      case 'c': d.action = KeyAction::copy; return d;
      case 'v': d.action = KeyAction::paste; return d;
      case 'x': d.action = KeyAction::cut; return d;
      case 'a': d.action = KeyAction::selectAll; return d;
      case 'z': d.action = k.shift ? KeyAction::redo : KeyAction::undo; return d;
      default: break;
    }
  }
  d.action = KeyAction::pass;
  return d;
}

std::vector<RingStop> ringStops(const QStringList& tags, bool projectChosen, const std::vector<int>& usableControls) {
  std::vector<RingStop> stops;
  for (const QString& t : tags) stops.push_back({RingStop::Kind::tag, t, 0});
  if (projectChosen) stops.push_back({RingStop::Kind::plus, {}, 0});
  for (const int c : usableControls) stops.push_back({RingStop::Kind::control, {}, c});
  return stops;
}

// The current stop is found by value, not by index, so it survives a rebuilt ring; one that has
// gone counts as no current stop.
std::optional<std::size_t> nextStop(const std::vector<RingStop>& stops, const std::optional<RingStop>& current,
                                    bool backward) {
  if (stops.empty()) return std::nullopt;
  const std::size_t n = stops.size();
  std::optional<std::size_t> at;
  if (current)
    for (std::size_t i = 0; i < n; ++i)
      if (stops[i] == *current) {
        at = i;
        break;
      }
  if (!at) return backward ? n - 1 : 0;
  // Adding n before taking 1 keeps the unsigned index from going below zero: from 0 of 4, back
  // gives 3.
  return backward ? (*at + n - 1) % n : (*at + 1) % n;
}

}  // namespace NoteRules
