/*
 * Writes a small shell script that starts the board program inside the application folder, and
 * puts it where a terminal can find it. `choose` asks for one of two places and hands the path to
 * `install`, which questions the user, stages the script in a private folder, copies it directly
 * or through an administrator command, and ends with one result alert. Dialogs, the privileged
 * run, the shell lookup and the log go through `hooks_`, with `defaultHooks` supplying the real
 * ones; the text-building and parsing helpers are static and work from their arguments. The calls
 * run synchronously and block while a dialog or a child process is open.
 */
#include "boardhost/BoardServerInstall.h"

#include "boardhost/AgentSetup.h"
#include "boardhost/BoardServer.h"
#include "platform/AtomicFile.h"
#include "platform/Run.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <unistd.h>

// The texts BoardServerInstall.h names, made once at start rather than in every file that includes it.
const QString CommandInstaller::kMarker = QStringLiteral("# written by ostrevin (Install the ostrevin command)");
const QString CommandInstaller::kEarlierMarker = QStringLiteral("# written by Vesk (Install the vesk command)");
const QString CommandInstaller::kSystemTarget = QStringLiteral("/usr/local/bin/ostrevin");

namespace {

constexpr unsigned kScriptMode = 0755;

// A private folder for the script on its way to a protected place: a fresh,
// unpredictable name that only this user can enter.
class PrivateTempFolder {
 public:
  // mkdtemp replaces the X's in the buffer it is given, so the name is held in a writable byte
  // array and read back from there. On failure `path_` stays empty, which `install` tests before
  // it writes anything.
  PrivateTempFolder() {
    QByteArray tmpl = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ostrevin-XXXXXX"));
    if (::mkdtemp(tmpl.data())) path_ = QFile::decodeName(tmpl);
  }
  // The empty check matters: QDir treats an empty path as the current directory, so without it a
  // failed construction would end in deleting that.
  ~PrivateTempFolder() {
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
  }
  // A copy would share the path, and the first of the two to be destroyed would delete the folder
  // under the other.
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Only the last path component counts, so /bin/zsh and /usr/local/bin/zsh both give ~/.zshrc; a
// shell not named here gets ~/.profile.
QString rcFileFor(const QString& shell) {
  const QString name = QFileInfo(shell).fileName();
  if (name == QLatin1String("zsh")) return QStringLiteral("~/.zshrc");
  if (name == QLatin1String("bash")) return QStringLiteral("~/.bashrc");
  return QStringLiteral("~/.profile");
}

// Looks at the link itself, while QFileInfo::exists follows it and reports false for a dangling
// link; `install` needs both answers.
bool isSymLink(const QString& path) { return QFileInfo(path).isSymLink(); }

}  // namespace

// The marker sits on the second line because the #! line has to come first. The two tests run in
// order when the command is used: if the folder written here no longer holds an executable board
// program, the script tries /usr/local/lib and then /usr/lib. `exec` lets the board take the
// shell's place, so its exit status reaches the caller directly, and "$@" keeps arguments with
// spaces whole.
QString CommandInstaller::commandScript(const QString& bundle) {
  return QStringLiteral("#!/bin/sh\n") + kMarker +
         QStringLiteral(": the board's command line with the board program inside ostrevin\n") +
         QStringLiteral("APP=") + AgentSetup::shellWord(bundle) + QLatin1Char('\n') +
         QStringLiteral("[ -x \"$APP/resources/ostrevin-board\" ] || APP=/usr/local/lib/ostrevin\n") +
         QStringLiteral("[ -x \"$APP/resources/ostrevin-board\" ] || APP=/usr/lib/ostrevin\n") +
         QStringLiteral("exec \"$APP/resources/ostrevin-board\" \"$@\"\n");
}

bool CommandInstaller::isOurs(const QString& text) { return text.contains(kMarker) || text.contains(kEarlierMarker); }

QString CommandInstaller::adminCommand(const QString& folder, const QString& target, const QString& temp,
                                       const std::optional<QString>& older) {
  using AgentSetup::shellWord;
  // The target is removed before the copy because cp onto a symbolic link would write through it
  // into the file it points to. The && chain stops at the first failing step, so a zero exit
  // status means that all of them succeeded.
  QString command = QStringLiteral("mkdir -p ") + shellWord(folder) + QStringLiteral(" && rm -f ") + shellWord(target) +
                    QStringLiteral(" && cp ") + shellWord(temp) + QLatin1Char(' ') + shellWord(target) +
                    QStringLiteral(" && chmod 755 ") + shellWord(target);
  // Part of the same command, so the administrator is asked once for both names.
  if (older)
    command += QStringLiteral(" && rm -f ") + shellWord(*older) + QStringLiteral(" && cp ") + shellWord(temp) +
               QLatin1Char(' ') + shellWord(*older) + QStringLiteral(" && chmod 755 ") + shellWord(*older);
  return command;
}

// Start-up files may print text of their own, so lines without one of the two prefixes are
// skipped, and a repeated prefix lets the last line win. The offsets 11 and 10 are the prefix
// lengths and must change with them: "__VESKPATH=/usr/bin:/bin" yields "/usr/bin:/bin".
CommandInstaller::ShellLookup CommandInstaller::parseLookup(const QByteArray& output) {
  ShellLookup lookup;
  const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("__VESKPATH="))) lookup.path = line.mid(11);
    else if (line.startsWith(QLatin1String("__VESKCMD="))) lookup.command = line.mid(10);
  }
  // `command -v` prints nothing when it finds no command; dropping the empty value keeps
  // `pathHint` from reporting another copy at an empty path.
  if (lookup.command && lookup.command->isEmpty()) lookup.command.reset();
  return lookup;
}

QString CommandInstaller::pathHint(const QString& target, const QString& home, const QString& shell,
                                   const ShellLookup& lookup) {
  const QString folder = QFileInfo(target).path();
  // Compares whole PATH entries, so /usr/local/bin does not match /usr/local/bin2. A lookup that
  // failed has no path and counts as not on PATH, which gives the export hint.
  const bool onPath = lookup.path && lookup.path->split(QLatin1Char(':')).contains(folder);
  if (!onPath) {
    // With home /home/u, the folder /home/u/.local/bin is shown as $HOME/.local/bin in the export
    // line; other folders appear literally.
    const QString shown = folder == home + QStringLiteral("/.local/bin") ? QStringLiteral("$HOME/.local/bin") : folder;
    return QStringLiteral("\n\n") + folder + QStringLiteral(" is not on your PATH yet. Add this line to ") +
           rcFileFor(shell) + QStringLiteral(" and open a new terminal:\n") + QStringLiteral("export PATH=\"") + shown +
           QStringLiteral(":$PATH\"");
  }
  if (lookup.command && *lookup.command != target)
    return QStringLiteral("\n\nA new terminal runs another ostrevin first: ") + *lookup.command +
           QStringLiteral(". Remove that one or put ") + folder + QStringLiteral(" earlier on PATH to use this one.");
  return {};
}

CommandInstaller::ShellLookup CommandInstaller::runLoginShellLookup(const QString& shell) {
  // The shell's standard input is the null device, so an interactive shell
  // never reads from (or takes over) a terminal the application was started in.
  const QString report =
      QStringLiteral("printf '\\n__VESKPATH=%s\\n__VESKCMD=%s\\n' \"$PATH\" \"$(command -v ostrevin)\"");
  // The shell and the report travel as $0 and $1 instead of being pasted into the command text, so
  // neither needs quoting. The report starts with a newline so that its first marker begins a line
  // even after start-up output that did not end with one.
  const platform::RunOutcome out =
      platform::runProcess(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -ilc \"$1\" </dev/null"), shell, report},
                           kShellLookupTimeout);
  // The exit status is not consulted; the marker lines alone decide what was learned.
  if (!out.started || out.timedOut) return {};
  return parseLookup(out.output);
}

void CommandInstaller::install(const QString& target) {
  const QString folder = QFileInfo(target).path();
  const QString older = folder + QStringLiteral("/vesk");

  // 1. A file of someone else's is replaced only on request. One that is
  //    there but cannot be read as text (a program, say) is someone else's too.
  const std::optional<QString> current = AgentSetup::readUtf8(target);
  // The link test is needed besides `exists` because a dangling link still occupies the name.
  const bool present = QFileInfo::exists(target) || isSymLink(target);
  bool asked = false;
  // Asks when the text carries neither marker, or when something that is not a link is there but
  // gave no text. `asked` then suppresses the link question, so a link to a foreign file leads to
  // one question and not two.
  if ((current && !isOurs(*current)) || (!current && present && !isSymLink(target))) {
    if (!hooks_.confirm(QStringLiteral("%1 already exists and was not written by ostrevin. Replace it?").arg(target)))
      return;
    asked = true;
  }
  // 2. A link leads to another copy somewhere else.
  if (!asked && isSymLink(target)) {
    if (!hooks_.confirm(QStringLiteral("%1 is a link to another ostrevin (%2). Replace it?")
                            .arg(target, QFileInfo(target).symLinkTarget())))
      return;
  }

  // 3. The script, in a private place first.
  const QByteArray script = commandScript(hooks_.bundle).toUtf8();
  // Gone again before any alert is shown, so that nothing is left behind
  // while an alert waits for the user (or when the application ends there).
  std::optional<PrivateTempFolder> temp(std::in_place);
  // This text is shown when the folder could not be made, because the || below then skips the
  // write that is handed `error`.
  QString error = QStringLiteral("cannot create a private temporary folder");
  const QString tempFile = temp->path() + QStringLiteral("/ostrevin");
  if (temp->path().isEmpty() || !platform::writeFileAtomically(tempFile, script, &error, kScriptMode)) {
    temp.reset();
    hooks_.showResult(QStringLiteral("Could not write the script: %1").arg(error));
    return;
  }

  // 4. The older name is kept up only while it is the installer's own (or absent).
  bool writeOlder = false;
  // A link under the older name is left alone, and so is a file that cannot be read as text, since
  // `writeOlder` stays false for both.
  if (!isSymLink(older)) {
    if (!QFileInfo::exists(older)) writeOlder = true;
    else if (const auto text = AgentSetup::readUtf8(older)) writeOlder = isOurs(*text);
  }

  // 5. Directly when the folder is the user's to write; each file replaced atomically.
  bool installed = false;
  // The order counts: mkpath creates a missing folder before access tests it, and a failed write
  // also falls through to the administrator. The older name's result is ignored, as the target
  // alone decides whether the installation succeeded.
  if (QDir().mkpath(folder) && ::access(QFile::encodeName(folder).constData(), W_OK) == 0 &&
      platform::writeFileAtomically(target, script, nullptr, kScriptMode)) {
    installed = true;
    if (writeOlder) platform::writeFileAtomically(older, script, nullptr, kScriptMode);
  }
  // 6. Otherwise with the administrator's consent.
  if (!installed)
    installed = hooks_.runAsAdmin &&
                hooks_.runAsAdmin(adminCommand(folder, target, tempFile, writeOlder ? std::optional(older) : std::nullopt));

  // 7. The temporary folder goes.
  temp.reset();
  // Also reached when there is no administrator hook, or when the consent was refused or timed
  // out.
  if (!installed) {
    hooks_.showResult(QStringLiteral("%1 was not installed.").arg(target));
    return;
  }
  if (hooks_.log) hooks_.log(QStringLiteral("installed the ostrevin command at %1").arg(target));
  // Asked only after the script is in place, so that `command -v` can find the new file; asked
  // earlier, it could name a copy that this one now precedes.
  const ShellLookup lookup = hooks_.loginShellLookup ? hooks_.loginShellLookup() : ShellLookup{};
  hooks_.showResult(QStringLiteral("Installed %1.").arg(target) + pathHint(target, hooks_.home, hooks_.shell, lookup));
}

void CommandInstaller::choose() {
  QMessageBox box;
  box.setWindowTitle(QStringLiteral("ostrevin"));
  box.setText(QStringLiteral("Install the ostrevin command"));
  box.setInformativeText(
      QStringLiteral("A small script named ostrevin that runs the board's command line with the board program inside "
                     "ostrevin, for your agent and your terminal (ostrevin add <folder>, ostrevin projects, ostrevin "
                     "show 12). The old name vesk keeps working next to it.\n\n~/.local/bin needs no password. "
                     "/usr/local/bin is on every PATH but asks for an administrator password."));
  QPushButton* local = box.addButton(QStringLiteral("Install in ~/.local/bin"), QMessageBox::AcceptRole);
  QPushButton* system = box.addButton(QStringLiteral("Install in /usr/local/bin"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(local);
  // Brought to the front even while another application is active.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  // Cancel, or closing the box, matches neither button and installs nothing.
  if (box.clickedButton() == local) install(hooks_.home + QStringLiteral("/.local/bin/ostrevin"));
  else if (box.clickedButton() == system) install(kSystemTarget);
}

CommandInstaller::Hooks CommandInstaller::defaultHooks() {
  Hooks hooks;
  hooks.confirm = [](const QString& question) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ostrevin"));
    box.setText(question);
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Only the Replace button counts as consent; closing the box by other means gives false.
    return box.clickedButton() == replace;
  };
  hooks.showResult = [](const QString& text) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ostrevin"));
    box.setText(QStringLiteral("The ostrevin command"));
    box.setInformativeText(text);
    box.exec();
  };
  hooks.runAsAdmin = [](const QString& command) {
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // Without pkexec there is no way to ask for consent, so `install` reports that nothing was
    // installed.
    if (pkexec.isEmpty()) return false;
    // The whole command is a single argument to sh -c, which is why `adminCommand` quotes its
    // paths itself. A dismissed password prompt also ends in a non-zero exit status and so counts
    // as failure.
    const platform::RunOutcome out =
        platform::runProcess(pkexec, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), command}, kAdminTimeout);
    return out.started && !out.timedOut && out.exitStatus == 0;
  };
  QString shell = qEnvironmentVariable("SHELL");
  if (shell.isEmpty()) shell = QStringLiteral("/bin/sh");
  hooks.shell = shell;
  // Captures the shell by value because the hook outlives this function's local variable.
  hooks.loginShellLookup = [shell] { return runLoginShellLookup(shell); };
  hooks.log = [](const QString& line) { BoardServer::log(line); };
  hooks.home = QDir::homePath();
  hooks.bundle = BoardServer::bundleDir();
  return hooks;
}

// The temporary installer lives until the end of this statement, which is enough because `choose`
// returns only after the dialogs and the installation are over.
void BoardServer::installCommand() { CommandInstaller(CommandInstaller::defaultHooks()).choose(); }

void BoardServer::install(const QString& path) { CommandInstaller(CommandInstaller::defaultHooks()).install(path); }
