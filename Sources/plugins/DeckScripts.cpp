/*
 * Asks Keynote and PowerPoint about their front deck by AppleScript and turns the answers into
 * DeckInfo records. keynoteDeck and powerPointDeck each build a script, pass it to osa, and hand
 * the fields to their own reader. osa checks that scripting is allowed, runs the script and has
 * osaFields split the output. Fields are known by position alone, so the order in a script's
 * return line and the indexes in its reader must change together. A step that fails gives none,
 * and deckLookup then turns to the file the window names.
 */
#include "plugins/DeckReaders.h"

#include "platform/Env.h"
#include "platform/Run.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kOsascript = QStringLiteral("/usr/bin/osascript");
// Must equal the sep that both scripts build: a line feed, the mark, a line feed. As the line ends
// belong to it, a mark in the middle of a line of slide text does not split a field.
const QString kOsaSeparator = QStringLiteral("\n|~|\n");
constexpr double kKeynoteTimeout = 2;
constexpr double kPowerPointTimeout = 3;
// Both scripts join seven values with six separators. The readers index up to f[6], so this check
// has to come before they touch the list.
constexpr int kScriptFields = 7;

// An integer only when the whole text is an optional sign and decimal digits.
std::optional<int> osaInteger(const QString& text) {
  if (!deckWholeInteger(text)) return std::nullopt;
  bool ok = false;
  const int n = text.toInt(&ok);
  // The digits can be well formed and still not fit an int: 99999999999 passes the test above,
  // fails here and gives none.
  if (!ok) return std::nullopt;
  return n;
}

// Whether the program a script talks to may be scripted. No program here
// asks the person for that: the gate is that the script runner exists.
bool osaAllowed(const QString&) { return QFileInfo(kOsascript).isExecutable(); }

}  // namespace

// The path, title, body and notes are each read in their own try block after being set to empty
// text, so an unsaved deck or a slide without a title still gives seven fields. The document and
// the current slide are read outside any try: without them there is nothing to answer.
QString keynoteScript() {
  return QStringList{
      QStringLiteral("set sep to (linefeed & \"|~|\" & linefeed)"),
      QStringLiteral("tell application id \"com.apple.iWork.Keynote\""),
      QStringLiteral("  set d to front document"),
      QStringLiteral("  set f to \"\""),
      QStringLiteral("  try"),
      QStringLiteral("    set f to POSIX path of (file of d as alias)"),
      QStringLiteral("  end try"),
      QStringLiteral("  set cs to current slide of d"),
      QStringLiteral("  set t to \"\""),
      QStringLiteral("  try"),
      QStringLiteral("    set t to object text of default title item of cs"),
      QStringLiteral("  end try"),
      QStringLiteral("  set b to \"\""),
      QStringLiteral("  try"),
      QStringLiteral("    set b to object text of default body item of cs"),
      QStringLiteral("  end try"),
      QStringLiteral("  set nt to \"\""),
      QStringLiteral("  try"),
      QStringLiteral("    set nt to presenter notes of cs"),
      QStringLiteral("  end try"),
      QStringLiteral("  return f & sep & (name of d) & sep & (slide number of cs as text) & sep & ((count of slides "
                     "of d) as text) & sep & t & sep & b & sep & nt"),
      QStringLiteral("end tell"),
  }.join(u'\n');
}

// The slide number comes from the window's view and, while it is still 0, from the selection. If
// both fail, 0 is returned and powerPointFromFields leaves the slide unset. The title is the first
// non-empty text among the slide's shapes; the inner try lets one unreadable shape be passed over
// without ending the loop.
QString powerPointScript() {
  return QStringList{
      QStringLiteral("set sep to (linefeed & \"|~|\" & linefeed)"),
      QStringLiteral("tell application id \"com.microsoft.Powerpoint\""),
      QStringLiteral("  set p to active presentation"),
      QStringLiteral("  set n to 0"),
      QStringLiteral("  try"),
      QStringLiteral("    set n to slide index of slide of view of active window"),
      QStringLiteral("  end try"),
      QStringLiteral("  if n is 0 then"),
      QStringLiteral("    try"),
      QStringLiteral("      set n to slide index of slide range of selection of active window"),
      QStringLiteral("    end try"),
      QStringLiteral("  end if"),
      QStringLiteral("  set t to \"\""),
      QStringLiteral("  set nt to \"\""),
      QStringLiteral("  set sh to \"\""),
      QStringLiteral("  try"),
      QStringLiteral("    set sl to slide n of p"),
      QStringLiteral("    repeat with s in shapes of sl"),
      QStringLiteral("      try"),
      QStringLiteral("        if has text frame of s then"),
      QStringLiteral("          set tx to content of text range of text frame of s"),
      QStringLiteral("          if t is \"\" then set t to tx"),
      QStringLiteral("        end if"),
      QStringLiteral("      end try"),
      QStringLiteral("    end repeat"),
      QStringLiteral("    try"),
      QStringLiteral("      set nt to content of text range of text frame of place holder 2 of notes page of sl"),
      QStringLiteral("    end try"),
      QStringLiteral("  end try"),
      QStringLiteral("  try"),
      QStringLiteral("    set sh to name of shape range of selection of active window"),
      QStringLiteral("  end try"),
      QStringLiteral("  return (full name of p) & sep & (name of p) & sep & (n as text) & sep & ((count of slides of "
                     "p) as text) & sep & t & sep & nt & sep & sh"),
      QStringLiteral("end tell"),
  }.join(u'\n');
}

QStringList osaFields(const QString& output) {
  QString text = output.trimmed();
  // Trimming takes the outer line end of a separator at either end; it
  // still separates, so an empty first or last field stays a field.
  const QString head = QStringLiteral("|~|\n"), tail = QStringLiteral("\n|~|");
  // An unsaved Keynote deck has an empty path, so its trimmed answer begins with the mark and a
  // line end, then the name. Putting the line feed back makes the split give an empty field and
  // then the name; otherwise the fields would all move up by one.
  if (text.startsWith(head)) text.prepend(u'\n');
  if (text.endsWith(tail) && text.size() > tail.size() - 1) text.append(u'\n');
  // The split keeps empty parts, so two separators in a row give an empty field and the later
  // fields keep their positions.
  return text.split(kOsaSeparator);
}

std::optional<QStringList> osa(const QString& script, double timeout) {
  if (kespEnv(QStringLiteral("NO_PROMPT"))) return std::nullopt;
  static const QRegularExpression target(QStringLiteral("tell application id \"([^\"]+)\""));
  const QRegularExpressionMatch m = target.match(script);
  // The program is known only from the script's own tell line, so a script without one is not run.
  if (!m.hasMatch()) return std::nullopt;
  // The whole match still holds the command words and the quotes. Taking both off leaves the bare
  // identifier, such as com.apple.iWork.Keynote.
  QString bundleId = m.captured(0).remove(QStringLiteral("tell application id "));
  while (bundleId.startsWith(u'"')) bundleId.remove(0, 1);
  while (bundleId.endsWith(u'"')) bundleId.chop(1);
  if (!osaAllowed(bundleId)) return std::nullopt;
  const std::optional<QString> output = run(kOsascript, {QStringLiteral("-e"), script}, timeout);
  if (!output) return std::nullopt;
  return osaFields(*output);
}

std::optional<DeckInfo> keynoteFromFields(const QStringList& f) {
  if (f.size() < kScriptFields) return std::nullopt;
  DeckInfo d;
  d.source = QStringLiteral("Keynote");
  d.via = QStringLiteral("applescript");
  if (!f[0].isEmpty()) d.file = f[0];
  d.name = f[1];
  d.slide = osaInteger(f[2]);
  d.slides = osaInteger(f[3]);
  d.title = f[4];
  // The title comes first, then the body, with empty ones left out: a title "Plan" and an empty
  // body give the single text "Plan".
  for (const QString& t : {f[4], f[5]})
    if (!t.isEmpty()) d.texts << t;
  d.notes = f[6];
  return d;
}

std::optional<DeckInfo> powerPointFromFields(const QStringList& f) {
  if (f.size() < kScriptFields) return std::nullopt;
  DeckInfo d;
  d.source = QStringLiteral("PowerPoint");
  d.via = QStringLiteral("applescript");
  // The full name counts as a file only when it is an absolute path; any other non-empty name is
  // kept as the address.
  if (f[0].startsWith(u'/')) d.file = f[0];
  else if (!f[0].isEmpty()) d.url = f[0];
  d.name = f[1];
  // The script answers 0 when it found no current slide, and slides count from 1, so 0 must not be
  // stored as a number.
  if (const std::optional<int> n = osaInteger(f[2]); n && *n >= 1) d.slide = n;
  d.slides = osaInteger(f[3]);
  d.title = f[4];
  d.notes = f[5];
  if (!f[6].isEmpty()) d.shape = QJsonObject{{"name", f[6]}, {"how", QStringLiteral("selected in PowerPoint")}};
  return d;
}

std::optional<DeckInfo> keynoteDeck() {
  const std::optional<QStringList> fields = osa(keynoteScript(), kKeynoteTimeout);
  if (!fields) return std::nullopt;
  return keynoteFromFields(*fields);
}

std::optional<DeckInfo> powerPointDeck() {
  const std::optional<QStringList> fields = osa(powerPointScript(), kPowerPointTimeout);
  if (!fields) return std::nullopt;
  return powerPointFromFields(*fields);
}
