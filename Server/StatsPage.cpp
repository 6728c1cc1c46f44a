/*
 * Counts kesps and writes the counts into one HTML string built in memory. statsPage orders its
 * own copy of the rows, pools their notes for the four tiles, then counts each row again for its
 * table line. Both go through StatsSum::of, so a change to the counting rules there moves the
 * tiles and the table together. The caller supplies `now`, which sets the same week limit for
 * every count on the page. Nothing is kept between calls.
 */
#include "StatsPage.h"

#include <algorithm>
#include <cmath>

namespace {

// 7 * 24 * 60 * 60 seconds: a week that slides with `now`, not a calendar week.
constexpr qint64 kWeekSecs = 604800;

QString esc(const QString& s) { return s.toHtmlEscaped(); }

// The three texts go in through a single arg call, so a percent sign in one of them, as in "67%",
// is never read as a place marker.
QString tile(const QString& value, const QString& label, const QString& detail) {
  return QStringLiteral("<div class=\"tile\"><div class=\"value\">%1</div><div class=\"label\">%2</div>"
                        "<div class=\"detail\">%3</div></div>\n")
      .arg(esc(value), esc(label), esc(detail));
}

// Appended as Latin-1 and without arg, so the text should stay plain ASCII and its percent signs
// need no care. The dark scheme only swaps the colour variables; the rules below use those.
const char* const kStyle = R"(
:root { color-scheme: light dark; --ink: #1d1d1f; --dim: #6e6e73; --faint: #8e8e93; --line: #e5e5ea;
  --field: #f5f5f7; --page: #ffffff; }
@media (prefers-color-scheme: dark) {
  :root { --ink: #f5f5f7; --dim: #a1a1a6; --faint: #8e8e93; --line: #3a3a3c; --field: #2c2c2e; --page: #1c1c1e; }
}
body { margin: 0; padding: 32px; background: var(--page); color: var(--ink);
  font: 13px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; }
main { max-width: 720px; margin: 0 auto; }
h1 { font-size: 17px; font-weight: 600; margin: 0 0 4px; }
.sub { font-size: 12px; color: var(--dim); margin: 0 0 14px; }
.tiles { display: flex; gap: 10px; margin-bottom: 16px; }
.tile { flex: 1; padding: 10px; border-radius: 8px; background: var(--field); border: 1px solid var(--line); }
.value { font-size: 22px; font-weight: 600; font-variant-numeric: tabular-nums; }
.label { font-size: 12px; font-weight: 500; color: var(--dim); }
.detail { font-size: 11px; color: var(--faint); }
table { width: 100%; border-collapse: collapse; }
th { font: 500 10.5px ui-monospace, Menlo, monospace; color: var(--faint); text-align: right; padding: 0 0 4px; }
th:first-child, td:first-child { text-align: left; }
td { padding: 7px 0; border-top: 1px solid var(--line); text-align: right; font-variant-numeric: tabular-nums; width: 56px; }
td:first-child { width: auto; overflow-wrap: anywhere; }
)";

}  // namespace

StatsSum StatsSum::of(const QList<BNote>& notes, const QDateTime& now) {
  StatsSum s;
  const QDateTime weekStart = now.addSecs(-kWeekSecs);
  // True only for a time strictly later than the week's start. A note for which BDate::date gives
  // nothing still counts in the totals, just not in the week.
  const auto after = [&](const std::optional<QString>& text) {
    const auto t = BDate::date(text);
    return t && *t > weekStart;
  };
  for (const BNote& n : notes) {
    // Skipped before any counter moves, so suggested kesps are missing from the shares and the
    // week counts too.
    if (n->status == QLatin1String("suggested")) continue;
    ++s.made;
    if (after(n->time)) ++s.madeThisWeek;
    if (n->status == QLatin1String("done")) {
      ++s.done;
      // Goes by the last change, so a kesp done long ago and changed again this week counts here.
      if (after(n->updated)) ++s.doneThisWeek;
    }
    if (n->status == QLatin1String("todo") || n->status == QLatin1String("progress")) ++s.toDo;
    if (n->status == QLatin1String("review")) ++s.toCheck;
    if (!n->more->proofs.isEmpty()) ++s.agentTested;
  }
  return s;
}

QString StatsSum::testedShare() const {
  if (made == 0) return QStringLiteral("–");
  // 1 tested of 8 is 12.5 and shows as "13%"; 2 of 3 shows as "67%". The check above keeps the
  // division away from zero.
  return QString::number(std::lround(static_cast<double>(agentTested) * 100.0 / static_cast<double>(made))) +
         QLatin1Char('%');
}

QByteArray statsPage(QList<StatsRow> rows, const QDateTime& now) {
  // Sorts by the full list length, suggested kesps included, so a row with a smaller number in its
  // Kesps column can stand above one with a larger number.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StatsRow& a, const StatsRow& b) { return a.notes.size() > b.notes.size(); });
  QList<BNote> all;
  for (const StatsRow& r : rows) all += r.notes;
  const StatsSum total = StatsSum::of(all, now);

  QString html;
  html += QStringLiteral("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                         "<title>Your stats · ostrevin</title>\n<style>");
  html += QLatin1String(kStyle);
  html += QStringLiteral("</style>\n</head>\n<body>\n<main>\n<h1>Your stats</h1>\n"
                         "<p class=\"sub\">Every project on this computer.</p>\n<div class=\"tiles\">\n");
  html += tile(QString::number(total.made), QStringLiteral("kesps"), QStringLiteral("%1 this week").arg(total.madeThisWeek));
  html += tile(QString::number(total.done), QStringLiteral("done"), QStringLiteral("%1 this week").arg(total.doneThisWeek));
  html += tile(QString::number(total.toDo), QStringLiteral("to do"), QStringLiteral("%1 to check").arg(total.toCheck));
  html += tile(total.testedShare(), QStringLiteral("agent tested"), QStringLiteral("%1 kesps").arg(total.agentTested));
  html += QStringLiteral("</div>\n<table>\n<thead><tr><th>Project</th><th>Kesps</th><th>Done</th><th>Open</th></tr></thead>\n<tbody>\n");
  for (const StatsRow& r : rows) {
    const StatsSum s = StatsSum::of(r.notes, now);
    // The Open column joins what the tiles keep apart: 3 to do and 2 to check show as 5.
    html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                .arg(esc(r.name), QString::number(s.made), QString::number(s.done), QString::number(s.toDo + s.toCheck));
  }
  html += QStringLiteral("</tbody>\n</table>\n</main>\n</body>\n</html>\n");
  // Must match the charset named in the page's head, since the text holds characters outside
  // ASCII.
  return html.toUtf8();
}
