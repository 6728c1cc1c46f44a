// "Install the ostrevin command": where it writes, what it asks, the
// administrator route, and the hints after it.
#include "boardhost/AgentSetup.h"
#include "boardhost/BoardServerInstall.h"

#include "BoardHostSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <vector>

using boardhost_test::contents;
using boardhost_test::kProgramBound;

namespace {


// Creates the parent folders first, so tests can name deep paths. The file is closed when f goes
// out of scope, so the content is complete once put() returns.
void put(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

unsigned modeOf(const QString& path) {
  // stat follows links, so for a link this is the mode of its target. A file that cannot be
  // examined gives 0, which no test expects, so a missing file fails the comparison.
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// An installer whose questions are answered by the test and whose alerts are recorded.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The home folder lies inside the temporary folder, so an install never touches the real one.
    home = dir.filePath("home");
    QDir().mkpath(home);
  }

  // Builds a new installer for each call, while the recorded lists stay in the fixture and grow
  // over several installs. The hooks read replace, adminRuns and lookup when they are called, so a
  // test may change them between installs.
  CommandInstaller make() {
    CommandInstaller::Hooks hooks;
    hooks.confirm = [this](const QString& question) {
      questions << question;
      return replace;
    };
    hooks.showResult = [this](const QString& text) {
      results << text;
      // The script's private folder must be gone before any alert waits for the user.
      if (!adminCommands.isEmpty())
        tempFolderAtAlert.push_back(QFileInfo::exists(QFileInfo(tempOf(adminCommands.last())).path()));
    };
    hooks.runAsAdmin = [this](const QString& command) {
      adminCommands << command;
      // Stands for a refused password: the command is recorded but not run.
      if (!adminRuns) return false;
      if (beforeAdmin) beforeAdmin();
      // Stands in for the administrator: the same command through a shell.
      QProcess sh;
      sh.start("/bin/sh", {"-c", command});
      // Success needs all three: finished within the time limit, not ended by a signal, and exit
      // code 0.
      return sh.waitForFinished(kProgramBound) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
    };
    hooks.loginShellLookup = [this] { return lookup; };
    hooks.log = [this](const QString& line) { logLines << line; };
    hooks.home = home;
    hooks.bundle = QStringLiteral("/opt/ostrevin/lib/ostrevin");
    hooks.shell = QStringLiteral("/bin/bash");
    return CommandInstaller(hooks);
  }
  QString local() const { return home + "/.local/bin/ostrevin"; }
  // The temporary script an administrator command copies from.
  static QString tempOf(const QString& command) {
    // The searched text is 8 characters long, so cp + 8 is the first character of the path, which
    // runs up to the next quote. From "... && cp '/tmp/a/b' ..." this takes /tmp/a/b. A path that
    // itself contains a quote would be cut there.
    const qsizetype cp = command.indexOf(" && cp '");
    if (cp < 0) return {};
    return command.mid(cp + 8, command.indexOf('\'', cp + 8) - cp - 8);
  }
  QString script() const { return CommandInstaller::commandScript("/opt/ostrevin/lib/ostrevin"); }

  QTemporaryDir dir;
  QString home;
  bool replace = true;
  bool adminRuns = true;
  std::function<void()> beforeAdmin;
  // Empty by default, as if the login shell had reported nothing; an install then ends with the
  // hint about PATH.
  CommandInstaller::ShellLookup lookup;
  QStringList questions, results, adminCommands, logLines;
  std::vector<bool> tempFolderAtAlert;
};

}  // namespace

TEST_F(Installer, FreshInstallWritesBothNamesAndHintsAtPath) {
  // A PATH without ~/.local/bin, so the result has to carry the hint. The message names the folder
  // in full, but the line to copy uses $HOME.
  lookup.path = QStringLiteral("/usr/bin:/bin");
  make().install(local());
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(contents(local()), script().toUtf8());
  EXPECT_EQ(contents(home + "/.local/bin/vesk"), script().toUtf8());
  EXPECT_EQ(modeOf(local()), 0755u);
  EXPECT_EQ(modeOf(home + "/.local/bin/vesk"), 0755u);
  EXPECT_TRUE(adminCommands.isEmpty());
  EXPECT_EQ(logLines, QStringList{"installed the ostrevin command at " + local()});
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0], "Installed " + local() + ".\n\n" + home +
                            "/.local/bin is not on your PATH yet. Add this line to ~/.bashrc and open a new "
                            "terminal:\nexport PATH=\"$HOME/.local/bin:$PATH\"");
}

TEST_F(Installer, AFileNotWrittenByTheInstallerIsReplacedOnlyOnRequest) {
  struct Case {
    const char* name;
    QByteArray existing;
  };
  // The first case is a script that the agent set-up marks as its own, which still does not make
  // it the installer's. The program is given with its length of 10 because it contains a zero
  // byte, where a plain literal would end. "\x7f" stands apart from "ELF" since the E would
  // otherwise be read as another hex digit.
  const Case cases[] = {
      {"the agent set-up's script", ("#!/bin/sh\n" + AgentSetup::kScriptMarker + "\nexec x\n").toUtf8()},
      {"a script of the user", "#!/bin/sh\necho mine\n"},
      {"a program", QByteArray("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 10)},
  };
  for (const Case& c : cases) {
    put(local(), c.existing);
    questions.clear();
    results.clear();
    // The refusal must leave the file byte for byte as it was.
    replace = false;
    make().install(local());
    EXPECT_EQ(questions, QStringList{local() + " already exists and was not written by ostrevin. Replace it?"}) << c.name;
    EXPECT_EQ(contents(local()), c.existing) << c.name;
    EXPECT_TRUE(results.isEmpty()) << c.name;  // Cancel shows nothing more

    replace = true;
    make().install(local());
    EXPECT_EQ(contents(local()), script().toUtf8()) << c.name;
    // Only the beginning is compared, because the empty lookup adds a hint after it.
    EXPECT_TRUE(results.value(0).startsWith("Installed " + local() + ".")) << c.name;
    QFile::remove(local());
  }
}

TEST_F(Installer, ItsOwnScriptIsReplacedWithoutAQuestion) {
  // The marker line with the older name must still be recognized as the installer's own, so that
  // an earlier install can be renewed without asking.
  put(local(), "#!/bin/sh\n# written by Vesk (Install the vesk command)\nexec old\n");
  lookup.path = home + "/.local/bin:/usr/bin";
  lookup.command = local();
  make().install(local());
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(contents(local()), script().toUtf8());
  EXPECT_EQ(results, QStringList{"Installed " + local() + "."});  // on PATH and found first: no hint
}

TEST_F(Installer, ALinkAtTheTargetIsReplacedOnlyOnRequest) {
  const QString elsewhere = dir.filePath("other/ostrevin");
  // The linked file holds the installer's own text, so the question can only come from the link
  // itself.
  put(elsewhere, script().toUtf8());
  QDir().mkpath(home + "/.local/bin");
  ASSERT_TRUE(QFile::link(elsewhere, local()));
  replace = false;
  make().install(local());
  EXPECT_EQ(questions, QStringList{local() + " is a link to another ostrevin (" + elsewhere + "). Replace it?"});
  EXPECT_TRUE(QFileInfo(local()).isSymLink());

  replace = true;
  make().install(local());
  // The link is replaced by a regular file. Writing through it would have changed the file it
  // points to, which is checked below.
  EXPECT_FALSE(QFileInfo(local()).isSymLink());
  EXPECT_EQ(contents(local()), script().toUtf8());
  EXPECT_EQ(contents(elsewhere), script().toUtf8());  // the other copy is untouched
}

TEST_F(Installer, TheOlderNameIsKeptUpOnlyWhileItIsTheInstallers) {
  const QString older = home + "/.local/bin/vesk";
  put(older, "#!/bin/sh\necho my vesk\n");
  make().install(local());
  // A foreign file under the older name is left alone without a question; only the main name is
  // worth asking about. The empty list of questions at the end covers both installs.
  EXPECT_EQ(contents(older), "#!/bin/sh\necho my vesk\n");

  put(older, "#!/bin/sh\n# written by Vesk (Install the vesk command)\n");
  make().install(local());
  EXPECT_EQ(contents(older), script().toUtf8());
  EXPECT_TRUE(questions.isEmpty());
}

TEST_F(Installer, AFolderTheUserCannotWriteGoesThroughTheAdministrator) {
  // A file where a folder should be stands in for a protected folder.
  put(dir.filePath("blocked"), "x");
  const QString target = dir.filePath("blocked/bin/ostrevin");
  adminRuns = false;  // the password was refused
  make().install(target);
  ASSERT_EQ(adminCommands.size(), 1);
  EXPECT_EQ(results, QStringList{target + " was not installed."});
  EXPECT_TRUE(logLines.isEmpty());
  // The script waited in a private folder that is gone afterwards.
  const QString temp = tempOf(adminCommands[0]);
  EXPECT_TRUE(temp.startsWith(QDir::tempPath() + "/ostrevin-")) << temp.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(temp).path()));
  // One entry, and it is false: a single alert was shown, and the script's folder was already gone
  // by then.
  EXPECT_EQ(tempFolderAtAlert, std::vector<bool>{false});
}

TEST_F(Installer, TheAdministratorCommandQuotesEveryPath) {
  // A folder name that would run a command if it were not quoted.
  const QString folder = dir.filePath("it's $(touch pwned) `touch pwned2`");
  const QString target = folder + "/ostrevin";
  // The folder does not exist yet, so the command has to create it. The apostrophes in the folder
  // and in the temporary name test the quoting itself, since each would end a simply quoted
  // string.
  const QString command = CommandInstaller::adminCommand(folder, target, dir.filePath("t'mp"), folder + "/vesk");
  put(dir.filePath("t'mp"), "script");
  QProcess sh;
  // An unquoted name would run touch in this folder, which is where the two checks at the end look
  // for the files.
  sh.setWorkingDirectory(dir.path());
  sh.start("/bin/sh", {"-c", command});
  ASSERT_TRUE(sh.waitForFinished(kProgramBound));
  EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
  EXPECT_EQ(contents(target), "script");
  EXPECT_EQ(contents(folder + "/vesk"), "script");
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("pwned")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("pwned2")));
}

TEST_F(Installer, AdministratorInstallSucceedsWhenTheAdministratorCan) {
  put(dir.filePath("blocked"), "x");
  const QString target = dir.filePath("blocked/bin/ostrevin");
  // The administrator can do what the user cannot: here, clear the way first.
  beforeAdmin = [this] { QFile::remove(dir.filePath("blocked")); };
  // The target folder is on PATH and no other command is found first, so the result is the bare
  // sentence without a hint.
  lookup.path = dir.filePath("blocked/bin");
  make().install(target);
  ASSERT_EQ(adminCommands.size(), 1);
  EXPECT_TRUE(adminCommands[0].endsWith("/vesk'"));  // nothing there yet: the older name is written too
  EXPECT_EQ(contents(target), script().toUtf8());
  EXPECT_EQ(contents(dir.filePath("blocked/bin/vesk")), script().toUtf8());
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(results, QStringList{"Installed " + target + "."});
  EXPECT_EQ(tempFolderAtAlert, std::vector<bool>{false});
  EXPECT_EQ(logLines, QStringList{"installed the ostrevin command at " + target});
}

TEST(InstallerRules, ScriptRunsTheBoardProgramOfItsApplication) {
  QTemporaryDir dir;
  // The apostrophe checks that the script quotes the path of its application.
  const QString bundle = dir.filePath("it's here");
  put(bundle + "/resources/ostrevin-board", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  QFile::setPermissions(bundle + "/resources/ostrevin-board", QFile::ReadOwner | QFile::ExeOwner);
  const QString script = dir.filePath("ostrevin");
  put(script, CommandInstaller::commandScript(bundle).toUtf8());
  QProcess p;
  p.start("/bin/sh", {script, "show", "12", "two words"});
  ASSERT_TRUE(p.waitForFinished(kProgramBound));
  EXPECT_EQ(p.readAllStandardOutput(), "show|12|two words|");
  EXPECT_TRUE(CommandInstaller::isOurs(CommandInstaller::commandScript(bundle)));
  // The agent set-up's script must not pass for the installer's, or it would be overwritten
  // without a question.
  EXPECT_FALSE(CommandInstaller::isOurs(AgentSetup::cliShimText(bundle + "/resources")));
}

TEST(InstallerRules, HintAfterInstalling) {
  using Lookup = CommandInstaller::ShellLookup;
  const QString home = QStringLiteral("/home/u");
  struct Case {
    QString target;
    QString shell;
    Lookup lookup;
    QString hint;
  };
  // The shell picks the file to edit: zsh gives ~/.zshrc, sh gives ~/.profile. A folder below the
  // home is written with $HOME in the export line, any other in full. If the folder is on PATH but
  // another ostrevin is found first, the hint names that one instead. Each hint starts with a
  // blank line because it is appended to the "Installed" sentence.
  const Case cases[] = {
      {"/usr/local/bin/ostrevin", "/usr/bin/zsh", Lookup{},
       "\n\n/usr/local/bin is not on your PATH yet. Add this line to ~/.zshrc and open a new terminal:\nexport "
       "PATH=\"/usr/local/bin:$PATH\""},
      {"/home/u/.local/bin/ostrevin", "/bin/sh", Lookup{QStringLiteral("/usr/bin:/home/u/.local/bin/"), std::nullopt},
       "\n\n/home/u/.local/bin is not on your PATH yet. Add this line to ~/.profile and open a new terminal:\nexport "
       "PATH=\"$HOME/.local/bin:$PATH\""},
      {"/home/u/.local/bin/ostrevin", "/bin/bash",
       Lookup{QStringLiteral("/usr/bin:/home/u/.local/bin"), QStringLiteral("/usr/bin/ostrevin")},
       "\n\nA new terminal runs another ostrevin first: /usr/bin/ostrevin. Remove that one or put /home/u/.local/bin "
       "earlier on PATH to use this one."},
      {"/home/u/.local/bin/ostrevin", "/bin/bash", Lookup{QStringLiteral("/home/u/.local/bin"), std::nullopt}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommandInstaller::pathHint(c.target, home, c.shell, c.lookup), c.hint) << c.target.toStdString();
}

TEST(InstallerRules, LoginShellReportIsReadFromItsLastMarkedLines) {
  // A profile may print text of its own, even lines that look like the report, so the last marked
  // pair wins over the first. An empty command value means not found and is not an empty path.
  const auto lookup = CommandInstaller::parseLookup(
      "welcome!\n\n__VESKPATH=/old\n__VESKCMD=/x/ostrevin\nnoise\n__VESKPATH=/a:/b\n__VESKCMD=\n");
  EXPECT_EQ(lookup.path, QStringLiteral("/a:/b"));
  EXPECT_EQ(lookup.command, std::nullopt);
  EXPECT_EQ(CommandInstaller::parseLookup("nothing here").path, std::nullopt);
}

TEST(InstallerRules, ALoginShellTellsItsPathAndWhereItFindsTheCommand) {
  // The lookup runs a real shell, so without bash there is nothing to test.
  if (!QFileInfo::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  QTemporaryDir dir;
  const QString bin = dir.filePath("bin");
  put(bin + "/ostrevin", "#!/bin/sh\n");
  QFile::setPermissions(bin + "/ostrevin", QFile::ReadOwner | QFile::ExeOwner);
  // A login shell reads the profile of its home folder.
  put(dir.filePath(".bash_profile"), ("export PATH=" + bin + ":/usr/bin:/bin\n").toUtf8());
  const QByteArray oldHome = qgetenv("HOME");
  // The shell inherits this process's environment, so HOME must point to the prepared profile
  // before the lookup starts it.
  qputenv("HOME", QFile::encodeName(dir.path()));
  const auto lookup = CommandInstaller::runLoginShellLookup("/bin/bash");
  // Put back before the first ASSERT, which would leave the test early and keep the temporary home
  // for the tests after it.
  qputenv("HOME", oldHome);
  ASSERT_TRUE(lookup.path);
  EXPECT_TRUE(lookup.path->split(':').contains(bin)) << lookup.path->toStdString();
  // The profile puts the folder first on PATH, so this copy is found even if another ostrevin is
  // installed on the machine.
  EXPECT_EQ(lookup.command, bin + "/ostrevin");
}
