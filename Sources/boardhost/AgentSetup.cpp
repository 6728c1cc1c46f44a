/*
 * Installs a command or skill file for each agent tool whose folder exists, plus a small shell
 * script, and reports outcomes as text lines rather than errors. The script comes first, then the
 * tools one by one: a template is read from the resources folder, rendered with the board
 * program's path and a marker, and compared with what is on disk. The marker left in a file
 * decides on the next run whether that file may be rewritten. An empty result from readUtf8 means
 * absent or unreadable, and existsAt tells the two apart before a write. At launch the work runs
 * on the work pool; from the command line it runs on the calling thread and ends the process.
 */
#include "boardhost/AgentSetup.h"

#include "boardhost/BoardServer.h"
#include "platform/AtomicFile.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

// The texts AgentSetup.h names, made once at start rather than in every file that includes it.
namespace AgentSetup {
// isOurs looks for this whole text, so after a change of wording the files already installed count
// as someone else's unless the old wording stays recognised too, as kEarlierAgentMarker does.
const QString kAgentMarker = QStringLiteral(
    "<!-- written by ostrevin: it rewrites this file when ostrevin moves or updates. Delete this line to keep your own "
    "edits. -->");
// Only recognised, not written: a file that carries it is rewritten in place, and render gives the
// new text kAgentMarker instead.
const QString kEarlierAgentMarker = QStringLiteral(
    "<!-- written by Vesk: it rewrites this file when Vesk moves or updates. Delete this line to keep your own edits. "
    "-->");
// A shell comment, because the file it goes into is run by /bin/sh.
const QString kScriptMarker = QStringLiteral(
    "# written by ostrevin: it rewrites this file when ostrevin moves or updates. Delete this line to keep your own "
    "edits.");
const QString kCommandTemplate = QStringLiteral("board/claude/kesp-global.md");
const QString kSkillTemplate = QStringLiteral("board/codex/SKILL.md");
}  // namespace AgentSetup

namespace AgentSetup {

namespace {

const QString kBoardProgram = QStringLiteral("ostrevin-board");

// The fallbackName of the tools that take the command template. writeFallback calls that function
// without testing it, so a target needs one even when nothing is to be renamed.
QString unchanged(const QString& text) { return text; }

// Something is at the path, a dangling link included.
bool existsAt(const QString& path) {
  struct stat st {};
  // lstat looks at the link itself. A test that follows links would answer no for a dangling one,
  // and the callers would take the path as free to write.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Writes `text` and tells how it went; `hadText` says an earlier text of the file was read.
QString writeText(const QString& name, const QString& path, const QString& text, bool hadText) {
  QString error;
  // mkpath also succeeds when the folder is already there, so a repeated run passes straight on to
  // the write.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
  } else if (platform::writeFileAtomically(path, text.toUtf8(), &error)) {
    return QStringLiteral("%1: %2 %3").arg(name, hadText ? QStringLiteral("updated") : QStringLiteral("wrote"), path);
  }
  return QStringLiteral("%1: could not write %2: %3").arg(name, path, error);
}

// An old file of an earlier name, written by this application or its earlier self.
bool isOldOurs(const QString& text) {
  static const QRegularExpression names(QStringLiteral("ostrevin|vesk|gravinels|tapping Option"),
                                        QRegularExpression::CaseInsensitiveOption);
  if (isOurs(text)) return true;
  return text.contains(QLatin1String("notes/TODO.md")) && names.match(text).hasMatch();
}

void removeOld(const Target& target, const QString& path, QStringList& lines) {
  // Also empty for a file that cannot be opened or is not UTF-8; that file stays, and no line
  // tells of it.
  const std::optional<QString> text = readUtf8(path);
  if (!text) return;  // most often: it does not exist
  if (!isOldOurs(*text)) {
    lines << QStringLiteral("%1: %2 is not ostrevin's, left as it is").arg(target.name, path);
    return;
  }
  // Removed through an object rather than the static call, so that errorString can give the
  // reason.
  QFile file(path);
  if (!file.remove()) {
    lines << QStringLiteral("%1: could not remove the old %2: %3").arg(target.name, path, file.errorString());
    return;
  }
  lines << QStringLiteral("%1: removed the old %2").arg(target.name, path);
  // A skill lives in a folder of its own: an emptied one goes too.
  if (QFileInfo(path).fileName() == QLatin1String("SKILL.md")) QDir().rmdir(QFileInfo(path).absolutePath());
}

// The fallback place, used when the target file belongs to someone else.
void writeFallback(const Target& target, const QString& rendered, QStringList& lines) {
  // The comparison below needs the final text, new name included, because that is what an earlier
  // run put on disk.
  const QString text = target.fallbackName(rendered);
  const std::optional<QString> current = readUtf8(target.fallback);
  if (!current) {
    if (existsAt(target.fallback)) {
      // Something that is not text: it can only be someone else's.
      lines << QStringLiteral("%1: %2 and %3 are not ostrevin's, left as they are")
                   .arg(target.name, target.file, target.fallback);
      return;
    }
    lines << writeText(target.name, target.fallback, text, false);
  } else if (isOurs(*current)) {
    if (*current == text) lines << QStringLiteral("%1: %2 is up to date").arg(target.name, target.fallback);
    else lines << writeText(target.name, target.fallback, text, true);
  } else {
    lines << QStringLiteral("%1: %2 and %3 are not ostrevin's, left as they are")
                 .arg(target.name, target.file, target.fallback);
  }
}

// Brings one tool's file up to date. The tool's folder and the template are checked before old
// files are removed, so a missing template does not cost the user the older file that still works.
void setUp(const Target& target, const QString& resources, QStringList& lines) {
  if (!QFileInfo(target.home).isDir()) {
    lines << QStringLiteral("%1: %2 not found, nothing written").arg(target.name, target.home);
    return;
  }
  const std::optional<QString> templ = readUtf8(resources + QLatin1Char('/') + target.source);
  if (!templ) {
    lines << QStringLiteral("%1: the bundled %2 is missing, nothing written").arg(target.name, target.source);
    return;
  }
  for (const QString& old : target.old) removeOld(target, old, lines);

  // Rendered afresh on each run: when the resources folder has moved, the program path in the text
  // differs, the comparison below fails and the file is rewritten.
  const QString rendered = render(*templ, resources);
  const std::optional<QString> current = readUtf8(target.file);
  if (!current) {
    // A file that is there but is not text is someone else's, never overwritten.
    if (existsAt(target.file)) writeFallback(target, rendered, lines);
    else lines << writeText(target.name, target.file, rendered, false);
    return;
  }
  if (isOurs(*current)) {
    // Equal text is not written again, so a launch with nothing new leaves the file and its
    // modification time alone.
    if (*current == rendered) lines << QStringLiteral("%1: %2 is up to date").arg(target.name, target.file);
    else lines << writeText(target.name, target.file, rendered, true);
    return;
  }
  // The board's own "init" writes a file that points agents at notes/TODO.md.
  if (current->contains(QLatin1String("notes/TODO.md"))) {
    lines << QStringLiteral("%1: %2 was written by ostrevin init, left as it is").arg(target.name, target.file);
    // Returns without trying the fallback, so no second file is put beside this one.
    return;
  }
  writeFallback(target, rendered, lines);
}

}  // namespace

std::optional<QString> readUtf8(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll returns what it got so far when a read fails midway; without this test a cut-off text
  // would pass for the whole file.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder works only when its result is turned into a QString, so the type must be spelled
  // out here: hasError means nothing before that conversion has run.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString shellWord(const QString& text) {
  QString quoted = text;
  // Within single quotes the shell takes everything literally but the quote itself. Each one
  // therefore closes the word, adds an escaped quote and opens the word again: it's becomes
  // 'it'\''s'.
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString skillRename(const QString& text) {
  QString renamed = text;
  // Both line feeds belong to the match, so only a line that is exactly "name: kesp" changes; a
  // text without such a line comes back as it was.
  renamed.replace(QStringLiteral("\nname: kesp\n"), QStringLiteral("\nname: kesp-notes\n"));
  return renamed;
}

// The entries are filled by position, in the order of Target's fields, so a new field or a changed
// order there has to be followed here. OpenCode has two entries with the same home, one for its
// command and one for its skill.
std::vector<Target> targets(const QString& home, const QString& codexHome) {
  const auto h = [&home](const char* rel) { return home + QLatin1Char('/') + QLatin1String(rel); };
  // Codex paths hang from a folder of their own, which may lie outside the home folder.
  const auto c = [&codexHome](const char* rel) { return codexHome + QLatin1Char('/') + QLatin1String(rel); };
  return {
      {QStringLiteral("Claude Code"), h(".claude"), h(".claude/commands/kesp.md"), h(".claude/commands/kesp-notes.md"),
       {h(".claude/commands/vesk.md"), h(".claude/commands/notes.md")}, kCommandTemplate, unchanged},
      {QStringLiteral("Codex"), codexHome, c("skills/kesp/SKILL.md"), c("skills/kesp-notes/SKILL.md"),
       {c("skills/vesk/SKILL.md")}, kSkillTemplate, skillRename},
      {QStringLiteral("Antigravity"), h(".gemini"), h(".gemini/config/skills/kesp/SKILL.md"),
       h(".gemini/config/skills/kesp-notes/SKILL.md"), {h(".gemini/config/skills/vesk/SKILL.md")}, kSkillTemplate,
       skillRename},
      {QStringLiteral("OpenCode"), h(".config/opencode"), h(".config/opencode/commands/kesp.md"),
       h(".config/opencode/commands/kesp-notes.md"), {h(".config/opencode/commands/vesk.md")}, kCommandTemplate,
       unchanged},
      {QStringLiteral("OpenCode skill"), h(".config/opencode"), h(".config/opencode/skills/kesp/SKILL.md"),
       h(".config/opencode/skills/kesp-notes/SKILL.md"), {h(".config/opencode/skills/vesk/SKILL.md")}, kSkillTemplate,
       skillRename},
      {QStringLiteral("GitHub Copilot"), h(".copilot"), h(".copilot/skills/kesp/SKILL.md"),
       h(".copilot/skills/kesp-notes/SKILL.md"), {h(".copilot/skills/vesk/SKILL.md")}, kSkillTemplate, skillRename},
      {QStringLiteral("Shared agents"), h(".agents"), h(".agents/skills/kesp/SKILL.md"),
       h(".agents/skills/kesp-notes/SKILL.md"), {h(".agents/skills/vesk/SKILL.md")}, kSkillTemplate, skillRename},
  };
}

// Searched in the whole text rather than on the first line, because render puts the marker after a
// front matter.
bool isOurs(const QString& text) { return text.contains(kAgentMarker) || text.contains(kEarlierAgentMarker); }

QString render(const QString& templateText, const QString& resources) {
  // One shell word, so that no path can run as a command when an agent pastes it.
  const QString program = shellWord(resources + QLatin1Char('/') + kBoardProgram);
  QString text = templateText;
  // Only the two words are replaced and what follows them stays: with resources in /opt/o, "npx
  // vesk list" becomes "'/opt/o/ostrevin-board' list".
  text.replace(QStringLiteral("npx vesk"), program);
  text.replace(QStringLiteral("npx ostrevin"), program);
  const QString markerLine = kAgentMarker + QLatin1Char('\n');
  if (text.startsWith(QLatin1String("---\n"))) {
    // The search starts at index 3, the line feed that ends the opening "---", so an empty front
    // matter is found as well.
    const qsizetype close = text.indexOf(QLatin1String("\n---\n"), 3);
    if (close >= 0) {
      // Skips the five characters of the closing "\n---\n": found at 20, the marker goes in at 25.
      // The front matter has to remain the first thing in the file.
      text.insert(close + 5, markerLine);
      return text;
    }
  }
  return markerLine + text;
}

QString cliShimText(const QString& resources) {
  // exec puts the board program in the shell's place, so its exit status is the command's own, and
  // the quoted "$@" passes arguments with spaces on unsplit.
  return QStringLiteral("#!/bin/sh\n") + kScriptMarker + QLatin1Char('\n') + QStringLiteral("exec ") +
         shellWord(resources + QLatin1Char('/') + kBoardProgram) + QStringLiteral(" \"$@\"\n");
}

QString installCliShim(const QString& home, const QString& resources) {
  // Checked before anything else, so that no script is written that points at a program that is
  // not there.
  if (!QFileInfo::exists(resources + QLatin1Char('/') + kBoardProgram))
    return QStringLiteral("CLI: bundled ostrevin-board missing, nothing written");
  const QString path = home + QStringLiteral("/.local/bin/ostrevin");
  const QString text = cliShimText(resources);
  const bool existed = existsAt(path);
  if (existed) {
    const std::optional<QString> current = readUtf8(path);
    // A dangling link or a binary gives no text and is treated like a script without the marker:
    // it is kept.
    if (!current || !current->contains(kScriptMarker))
      return QStringLiteral("CLI: %1 is not ostrevin's, left as it is").arg(path);
    if (*current == text) {
      // The text can be right while the execute bits are gone, so mode 0755 is set again, the same
      // mode a fresh write asks for.
      QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
      return QStringLiteral("CLI: %1 is up to date").arg(path);
    }
  }
  QString error;
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
  else if (platform::writeFileAtomically(path, text.toUtf8(), &error, 0755))
    return QStringLiteral("CLI: %1 %2").arg(existed ? QStringLiteral("updated") : QStringLiteral("wrote"), path);
  return QStringLiteral("CLI: could not write %1: %2").arg(path, error);
}

QStringList run(const QString& home, const std::optional<QString>& codexHome, const QString& resources) {
  QStringList lines;
  lines << installCliShim(home, resources);
  // setUp reports a failure as a line and returns, so one tool's trouble does not keep the next
  // from its turn.
  for (const Target& target : targets(home, codexHome.value_or(home + QStringLiteral("/.codex"))))
    setUp(target, resources, lines);
  return lines;
}

namespace {

std::optional<QString> codexHomeFromEnvironment() {
  const QByteArray value = qgetenv("CODEX_HOME");
  // Unset and set to nothing read alike here, and both lead to the default folder.
  if (value.isEmpty()) return std::nullopt;
  // Made absolute now, because a relative value would otherwise depend on the folder that is
  // current when the files are written.
  return QDir::cleanPath(QFileInfo(QFile::decodeName(value)).absoluteFilePath());
}

}  // namespace

Homes homesFromArguments(const QStringList& args, const QString& userHome, const std::optional<QString>& codexEnv) {
  const qsizetype at = args.indexOf(QStringLiteral("--home"));
  // Cleaned, so that a folder typed with a trailing slash gives the same paths.
  if (at >= 0 && at + 1 < args.size()) return {QDir::cleanPath(QFileInfo(args[at + 1]).absoluteFilePath()), std::nullopt};
  return {userHome, codexEnv};
}

void runAtLaunch() {
  // Folders and environment are read on the calling thread and copied into the job, so the worker
  // does not reach for the shared server object.
  const QString resources = BoardServer::shared().resources();
  const QString home = QDir::homePath();
  const std::optional<QString> codex = codexHomeFromEnvironment();
  platform::workPool().start([resources, home, codex] {
    for (const QString& line : run(home, codex, resources)) BoardServer::log(QStringLiteral("agent setup: ") + line);
  });
}

void runFromCommandLine(const QStringList& args) {
  const Homes homes = homesFromArguments(args, QDir::homePath(), codexHomeFromEnvironment());
  // The static resourcesDir works before an application object exists, and no BoardServer is made
  // for a run that ends here.
  for (const QString& line : run(homes.home, homes.codexHome, BoardServer::resourcesDir())) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  }
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace AgentSetup
