// The agent set-up: the tree it writes, its marker rules, the shell command
// and the command-line mode of the executable.
#include "boardhost/AgentSetup.h"

#include "BoardHostSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using boardhost_test::kProgramBound;
using boardhost_test::ScopedEnv;

namespace {


// A file that cannot be opened reads as a null QString, which compares equal to "". A missing file
// therefore fails a comparison with real text, but absence itself has to be checked with
// QFileInfo::exists. Bytes that are not valid UTF-8 are replaced while decoding, so this helper
// cannot prove that a binary file is unchanged.
QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates the parent folders first, so writing ".claude/commands/kesp.md" also makes ".claude"
// exist, and that folder is what switches the tool on. Existing content is truncated. The QFile
// closes on return, so the next run() sees the whole text. ASSERT_TRUE needs a void function and
// leaves only this helper: the calling test goes on after a failure.
void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Holds both spellings, "npx ostrevin" and "npx vesk", which render() must replace with the quoted
// program path. It has no front matter, so the marker lands on the first line, whereas in the
// skill template below it lands after the closing "---".
const QByteArray kCommandTemplate = "Run `npx ostrevin list` and `npx vesk show 3`.\n";
const QByteArray kSkillTemplate = "---\nname: kesp\ndescription: kesps\n---\nRun `npx ostrevin show 12`.\n";

// A resources folder with the board program and both templates.
class AgentSetupTree : public ::testing::Test {
 protected:
  // Leaves home empty on purpose: no tool folder exists yet, so each test creates just those for
  // the tools it wants set up. The template paths must match the ones AgentSetup looks for under
  // resources, as the message about a missing "board/codex/SKILL.md" shows.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    resources = dir.filePath("bundle/resources");
    home = dir.filePath("home");
    QDir().mkpath(home);
    writeText(resources + "/ostrevin-board", "#!/bin/sh\n");
    writeText(resources + "/board/claude/kesp-global.md", kCommandTemplate);
    writeText(resources + "/board/codex/SKILL.md", kSkillTemplate);
  }
  QString h(const QString& rel) const { return home + "/" + rel; }
  // Passes no separate Codex folder, so Codex files are expected under home/.codex whatever the
  // environment of the test machine says.
  QStringList run() const { return AgentSetup::run(home, std::nullopt, resources); }

  // GoogleTest builds a new fixture for each test, so each gets its own tree, and the destructor
  // of QTemporaryDir deletes it afterwards. Both resources and home lie inside it.
  QTemporaryDir dir;
  QString resources;
  QString home;
};

}  // namespace

// Without front matter the marker becomes line one; with it, the marker follows the closing "---",
// because front matter has to stay at the very top of the file. In the second case both npx
// spellings in one line turn into the same program path, and the missing final newline stays
// missing.
TEST(AgentSetupRules, RenderPutsTheMarkerFirstOrAfterTheFrontMatter) {
  const QString res = QStringLiteral("/opt/ostrevin/resources");
  const QString program = QStringLiteral("'/opt/ostrevin/resources/ostrevin-board'");
  const QString marker = AgentSetup::kAgentMarker;
  struct Case {
    QString templ, rendered;
  };
  const Case cases[] = {
      {"Run npx ostrevin list.\n", marker + "\nRun " + program + " list.\n"},
      {"npx vesk show 2 and npx ostrevin show 3", marker + "\n" + program + " show 2 and " + program + " show 3"},
      {"---\nname: kesp\n---\nbody\n", "---\nname: kesp\n---\n" + marker + "\nbody\n"},
      // An unclosed front matter is no front matter.
      {"---\nname: kesp\nbody\n", marker + "\n---\nname: kesp\nbody\n"},
      // The closing line must come after the opening one.
      {"---\n---\nbody\n", "---\n---\n" + marker + "\nbody\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentSetup::render(c.templ, res), c.rendered) << c.templ.toStdString();
}

// The path is wrapped in single quotes, inside which a shell expands nothing. Only a single quote
// itself needs care: it closes the word, adds an escaped quote and reopens, so it's becomes
// 'it'\''s'.
TEST(AgentSetupRules, PathsBecomeOneShellWordThatRunsNothing) {
  // Quotes, "$" and backquotes in a folder name must not reach a shell as code.
  const QString res = QStringLiteral("/tmp/it's $(touch pwned) `x`/resources");
  const QString rendered = AgentSetup::render(QStringLiteral("npx ostrevin list"), res);
  // Only the end is compared, since the marker line comes before the rendered command.
  EXPECT_TRUE(rendered.endsWith("'/tmp/it'\\''s $(touch pwned) `x`/resources/ostrevin-board' list"));
  EXPECT_TRUE(AgentSetup::cliShimText(res).endsWith(
      "\nexec '/tmp/it'\\''s $(touch pwned) `x`/resources/ostrevin-board' \"$@\"\n"));

  // What a shell makes of the word is exactly the path.
  QTemporaryDir dir;
  QProcess sh;
  // Were the shell to run the "touch pwned" in the path, the file would appear in its working
  // directory. Setting that to the temporary folder is what gives the last check its meaning.
  sh.setWorkingDirectory(dir.path());
  // "printf %s" adds no newline, so the output can be compared with the path as it is.
  sh.start("/bin/sh", {"-c", "printf %s " + AgentSetup::shellWord(res)});
  ASSERT_TRUE(sh.waitForFinished(kProgramBound));
  EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), res);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("pwned")));
}

TEST(AgentSetupRules, MarkersAndSkillRename) {
  // The marker counts anywhere in the text, not just on the first line, which skills need because
  // theirs follows the front matter. Script markers are a separate kind and do not make an agent
  // file ours.
  EXPECT_TRUE(AgentSetup::isOurs("x\n" + AgentSetup::kAgentMarker + "\ny"));
  EXPECT_TRUE(AgentSetup::isOurs(AgentSetup::kEarlierAgentMarker));
  EXPECT_FALSE(AgentSetup::isOurs(AgentSetup::kScriptMarker));
  EXPECT_FALSE(AgentSetup::isOurs("<!-- written by ostrevin -->"));
  // The body line changes along with the one in the front matter: every whole "name: kesp" line
  // that follows a newline is renamed.
  EXPECT_EQ(AgentSetup::skillRename("---\nname: kesp\ndescription: x\n---\nname: kesp\n"),
            "---\nname: kesp-notes\ndescription: x\n---\nname: kesp-notes\n");
  EXPECT_EQ(AgentSetup::skillRename("name: kesp\n"), "name: kesp\n");  // not a line of its own
}

// The first --home wins, whether it stands before or after --setup-agents. A --home with no value
// after it is ignored, and both defaults stay. The path is also normalised: "/h/./sub/.." becomes
// "/h". With a replaced home the Codex folder is dropped, so that nothing is written outside the
// given folder.
TEST(AgentSetupRules, HomeArgumentReplacesHomeAndCodexFolder) {
  const std::optional<QString> codex = QStringLiteral("/codex");
  struct Case {
    QStringList args;
    QString home;
    std::optional<QString> codexHome;
  };
  const Case cases[] = {
      {{"ostrevin", "--setup-agents"}, "/u", codex},
      {{"ostrevin", "--setup-agents", "--home", "/h"}, "/h", std::nullopt},
      {{"ostrevin", "--home", "/h", "--setup-agents", "--home", "/other"}, "/h", std::nullopt},
      {{"ostrevin", "--setup-agents", "--home"}, "/u", codex},
      {{"ostrevin", "--setup-agents", "--home", "/h/"}, "/h", std::nullopt},
      {{"ostrevin", "--setup-agents", "--home", "/h/./sub/.."}, "/h", std::nullopt},
  };
  for (const Case& c : cases) {
    const AgentSetup::Homes homes = AgentSetup::homesFromArguments(c.args, "/u", codex);
    EXPECT_EQ(homes.home, c.home) << c.args.join(' ').toStdString();
    EXPECT_EQ(homes.codexHome, c.codexHome) << c.args.join(' ').toStdString();
  }
}

TEST_F(AgentSetupTree, FirstRunWritesEveryToolThatIsThereAndReportsTheRest) {
  // The presence of a tool's folder decides whether its files are written. ".gemini" and
  // ".copilot" are left out to get the "not found" lines.
  for (const char* folder : {".claude", ".codex", ".config/opencode", ".agents"}) QDir().mkpath(h(folder));
  const QStringList lines = run();
  // The whole list is compared, so the order of the lines counts too. The shell command comes
  // first and needs no folder beforehand: ".local/bin" is created by the run.
  const QStringList expected = {
      "CLI: wrote " + h(".local/bin/ostrevin"),
      "Claude Code: wrote " + h(".claude/commands/kesp.md"),
      "Codex: wrote " + h(".codex/skills/kesp/SKILL.md"),
      "Antigravity: " + h(".gemini") + " not found, nothing written",
      "OpenCode: wrote " + h(".config/opencode/commands/kesp.md"),
      "OpenCode skill: wrote " + h(".config/opencode/skills/kesp/SKILL.md"),
      "GitHub Copilot: " + h(".copilot") + " not found, nothing written",
      "Shared agents: wrote " + h(".agents/skills/kesp/SKILL.md"),
  };
  EXPECT_EQ(lines, expected);
  // Reporting a tool as absent must not create its folder, or the next run would take the tool as
  // present.
  EXPECT_FALSE(QFileInfo::exists(h(".gemini")));
  EXPECT_FALSE(QFileInfo::exists(h(".copilot")));

  const QString command = readText(h(".claude/commands/kesp.md"));
  EXPECT_EQ(command, AgentSetup::render(kCommandTemplate, resources));
  EXPECT_TRUE(command.contains("'" + resources + "/ostrevin-board' list"));
  EXPECT_EQ(readText(h(".agents/skills/kesp/SKILL.md")), AgentSetup::render(kSkillTemplate, resources));

  const QString shim = h(".local/bin/ostrevin");
  EXPECT_EQ(readText(shim), AgentSetup::cliShimText(resources));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(shim).constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be exactly 0755 for
  // the command to be executable by everyone.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second run changes nothing and says so.
  QStringList upToDate = expected;
  // Turns "CLI: wrote X" into "CLI: X is up to date". The "nothing written" lines do not contain "
  // wrote " and stay as they were, since an absent tool is reported the same way each time.
  for (QString& line : upToDate)
    if (line.contains(" wrote ")) line = line.replace(" wrote ", " ") + " is up to date";
  EXPECT_EQ(run(), upToDate);
}

// The written files contain the absolute resources path, so a different path makes their expected
// text differ. As they still carry the marker they are updated in place instead of being kept as
// the user's.
TEST_F(AgentSetupTree, AMovedApplicationRewritesFilesThatStillCarryTheMarker) {
  QDir().mkpath(h(".claude"));
  run();
  const QString moved = dir.filePath("moved/resources");
  QDir().mkpath(moved);
  writeText(moved + "/ostrevin-board", "#!/bin/sh\n");
  writeText(moved + "/board/claude/kesp-global.md", kCommandTemplate);
  writeText(moved + "/board/codex/SKILL.md", kSkillTemplate);
  const QStringList lines = AgentSetup::run(home, std::nullopt, moved);
  EXPECT_TRUE(lines.contains("CLI: updated " + h(".local/bin/ostrevin")));
  EXPECT_TRUE(lines.contains("Claude Code: updated " + h(".claude/commands/kesp.md")));
  EXPECT_TRUE(readText(h(".claude/commands/kesp.md")).contains(moved + "/ostrevin-board"));
}

TEST_F(AgentSetupTree, FilesWhoseMarkerWasRemovedAreKeptAndTheFallbackIsUsed) {
  QDir().mkpath(h(".claude"));
  QDir().mkpath(h(".agents"));
  run();
  // The user keeps their own versions by deleting the marker line.
  const QString command = h(".claude/commands/kesp.md");
  const QString skill = h(".agents/skills/kesp/SKILL.md");
  // Taking out the marker line is enough to make a file the user's. The command also gets an edit,
  // while the skill below differs from the rendered text by the marker alone.
  QString own = readText(command).remove(AgentSetup::kAgentMarker + "\n") + "my edit\n";
  writeText(command, own.toUtf8());
  QString ownSkill = readText(skill).remove(AgentSetup::kAgentMarker + "\n");
  writeText(skill, ownSkill.toUtf8());

  const QStringList lines = run();
  EXPECT_TRUE(lines.contains("Claude Code: wrote " + h(".claude/commands/kesp-notes.md")));
  EXPECT_TRUE(lines.contains("Shared agents: wrote " + h(".agents/skills/kesp-notes/SKILL.md")));
  EXPECT_EQ(readText(command), own);
  EXPECT_EQ(readText(skill), ownSkill);
  // The fallback command has the same text as the normal one. A fallback skill also has its name
  // changed to kesp-notes, in step with its folder.
  EXPECT_EQ(readText(h(".claude/commands/kesp-notes.md")), AgentSetup::render(kCommandTemplate, resources));
  const QString fallbackSkill = readText(h(".agents/skills/kesp-notes/SKILL.md"));
  EXPECT_TRUE(fallbackSkill.startsWith("---\nname: kesp-notes\n"));
  EXPECT_TRUE(AgentSetup::isOurs(fallbackSkill));

  // The fallback carries the marker, so a later run recognises it as its own and does not count it
  // as a second foreign file.
  const QStringList again = run();
  EXPECT_TRUE(again.contains("Claude Code: " + h(".claude/commands/kesp-notes.md") + " is up to date"));
  EXPECT_TRUE(again.contains("Shared agents: " + h(".agents/skills/kesp-notes/SKILL.md") + " is up to date"));
}

TEST_F(AgentSetupTree, ForeignFilesAreNeverOverwritten) {
  struct Case {
    const char* name;
    QByteArray file;                     // at .claude/commands/kesp.md
    // nullopt means no file is there, leaving the fallback name free for the run to use.
    std::optional<QByteArray> fallback;  // at .claude/commands/kesp-notes.md
    QString line;
  };
  const QString file = h(".claude/commands/kesp.md");
  const QString fallback = h(".claude/commands/kesp-notes.md");
  const Case cases[] = {
      {"init's own file", "Read notes/TODO.md first.\n", std::nullopt,
       "Claude Code: " + file + " was written by ostrevin init, left as it is"},
      {"both foreign", "mine\n", QByteArray("also mine\n"),
       "Claude Code: " + file + " and " + fallback + " are not ostrevin's, left as they are"},
      {"not text", QByteArray("\xff\xfe\x00binary", 9), std::nullopt, "Claude Code: wrote " + fallback},
      {"not text either", QByteArray("\xff\xfe", 2), QByteArray("\xc3\x28", 2),
       "Claude Code: " + file + " and " + fallback + " are not ostrevin's, left as they are"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, above all a fallback file, which would change the
    // outcome. writeText then recreates ".claude", so the tool still counts as present.
    QDir(h(".claude")).removeRecursively();
    writeText(file, c.file);
    if (c.fallback) writeText(fallback, *c.fallback);
    const QStringList lines = run();
    EXPECT_TRUE(lines.contains(c.line)) << c.name << ": " << lines.join("\n").toStdString();
    // Compares raw bytes, because decoding with readText could make damaged and original content
    // look alike.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), c.file) << c.name;
    if (c.fallback) {
      QFile fb(fallback);
      ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
      EXPECT_EQ(fb.readAll(), *c.fallback) << c.name;
    }
  }
}

TEST_F(AgentSetupTree, OldFilesGoOnlyWhenTheyAreRecognisablyOurs) {
  QDir().mkpath(h(".claude"));
  QDir().mkpath(h(".codex"));
  const QString oldNotes = h(".claude/commands/notes.md");
  const QString oldVesk = h(".claude/commands/vesk.md");
  const QString oldSkill = h(".codex/skills/vesk/SKILL.md");
  writeText(oldNotes, "Fetch notes/TODO.md with GRAVINELS.\n");
  writeText(oldVesk, "my own vesk notes\n");
  writeText(oldSkill, ("---\nname: vesk\n---\n" + AgentSetup::kEarlierAgentMarker + "\n").toUtf8());
  const QStringList lines = run();
  EXPECT_TRUE(lines.contains("Claude Code: " + oldVesk + " is not ostrevin's, left as it is"));
  EXPECT_TRUE(lines.contains("Claude Code: removed the old " + oldNotes));
  EXPECT_TRUE(lines.contains("Codex: removed the old " + oldSkill));
  EXPECT_FALSE(QFileInfo::exists(oldNotes));
  EXPECT_TRUE(QFileInfo::exists(oldVesk));
  EXPECT_FALSE(QFileInfo::exists(h(".codex/skills/vesk")));  // its emptied folder went too

  // A skill folder with anything else in it stays.
  writeText(oldSkill, AgentSetup::kAgentMarker.toUtf8());
  writeText(h(".codex/skills/vesk/notes.txt"), "keep");
  // The result lines are not needed here, only the state on disk: the marked SKILL.md goes, while
  // notes.txt keeps the folder from being removed.
  run();
  EXPECT_FALSE(QFileInfo::exists(oldSkill));
  EXPECT_TRUE(QFileInfo::exists(h(".codex/skills/vesk/notes.txt")));

  // "notes/TODO.md" alone, or a name alone, is not enough.
  writeText(oldNotes, "Read notes/TODO.md.\n");
  EXPECT_TRUE(run().contains("Claude Code: " + oldNotes + " is not ostrevin's, left as it is"));
}

TEST_F(AgentSetupTree, TheShellCommandIsLeftAloneWhenItIsNotOurs) {
  const QString shim = h(".local/bin/ostrevin");
  writeText(shim, "#!/bin/sh\necho mine\n");
  // The shell command's line is always expected at index 0. value(0) gives an empty string for an
  // empty list, so that would fail the comparison instead of stopping the program.
  EXPECT_EQ(run().value(0), "CLI: " + shim + " is not ostrevin's, left as it is");
  EXPECT_EQ(readText(shim), "#!/bin/sh\necho mine\n");

  // The script marker on the second line, below "#!", is enough to allow replacement, however much
  // the rest differs from the current text.
  writeText(shim, ("#!/bin/sh\n" + AgentSetup::kScriptMarker + "\nexec old\n").toUtf8());
  EXPECT_EQ(run().value(0), "CLI: updated " + shim);
  EXPECT_EQ(readText(shim), AgentSetup::cliShimText(resources));
}

// Each missing file stops only what depends on it. Without the board program there is no shell
// command, and without SKILL.md no skill, while the Claude command comes from its own template and
// is still written.
TEST_F(AgentSetupTree, MissingBundledFilesAreReportedAndTheRestStillWritten) {
  QFile::remove(resources + "/ostrevin-board");
  QFile::remove(resources + "/board/codex/SKILL.md");
  QDir().mkpath(h(".claude"));
  QDir().mkpath(h(".agents"));
  const QStringList lines = run();
  EXPECT_EQ(lines.value(0), "CLI: bundled ostrevin-board missing, nothing written");
  EXPECT_FALSE(QFileInfo::exists(h(".local/bin/ostrevin")));
  EXPECT_TRUE(lines.contains("Shared agents: the bundled board/codex/SKILL.md is missing, nothing written"));
  // The agent files still name where the board program would be.
  EXPECT_TRUE(lines.contains("Claude Code: wrote " + h(".claude/commands/kesp.md")));
  EXPECT_TRUE(readText(h(".claude/commands/kesp.md")).contains(resources + "/ostrevin-board"));
}

TEST_F(AgentSetupTree, WriteFailuresBecomeResultLines) {
  QDir().mkpath(h(".claude"));
  // A file where the commands folder should be.
  writeText(h(".claude/commands"), "in the way");
  writeText(h(".local/bin"), "in the way too");
  const QStringList lines = run();
  // Only the start is checked, as the reason after the last colon is not fixed by this test.
  EXPECT_TRUE(lines.value(0).startsWith("CLI: could not write " + h(".local/bin/ostrevin") + ": "));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
    return l.startsWith("Claude Code: could not write " + h(".claude/commands/kesp.md") + ": ");
  })) << lines.join("\n").toStdString();
}

TEST(AgentSetupCommandLine, SetupAgentsWithHomeWritesUnderThatFolderAndExitsZero) {
  QTemporaryDir dir;
  const QString home = dir.filePath("home");
  QDir().mkpath(home + "/.claude");
  QDir().mkpath(home + "/.codex");
  // The child process inherits this environment, so the variable must be set before start(). The
  // folder it names is never created here, so finding it afterwards would mean that --home had not
  // taken precedence.
  ScopedEnv codex{"CODEX_HOME", dir.filePath("elsewhere").toUtf8()};  // ignored with --home
  QProcess p;
  p.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {"--setup-agents", "--home", home});
  ASSERT_TRUE(p.waitForFinished(kProgramBound));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // One line for the shell command and seven for the agent tools, whether or not each tool is
  // present.
  ASSERT_EQ(lines.size(), 8) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines.contains("Claude Code: wrote " + home + "/.claude/commands/kesp.md"));
  EXPECT_TRUE(lines.contains("Codex: wrote " + home + "/.codex/skills/kesp/SKILL.md"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
  // The bundled templates are the ones installed.
  const QString installed = readText(home + "/.codex/skills/kesp/SKILL.md");
  // The real template's wording is not pinned. What is checked is that the front matter still
  // comes first, that the marker is there and that no "npx ostrevin" was left unreplaced.
  EXPECT_TRUE(installed.startsWith("---\nname: kesp\n"));
  EXPECT_TRUE(installed.contains(AgentSetup::kAgentMarker));
  EXPECT_FALSE(installed.contains("npx ostrevin"));
}

// With a file as the home folder nothing can exist or be created below it, so each tool folder
// counts as not found. Failures show up in the lines, not in the exit code.
TEST(AgentSetupCommandLine, ExitsZeroEvenWhenEveryStepFails) {
  QTemporaryDir dir;
  const QString home = dir.filePath("home-is-a-file");
  writeText(home, "x");
  QProcess p;
  p.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {"--home", home, "--setup-agents"});
  ASSERT_TRUE(p.waitForFinished(kProgramBound));
  EXPECT_EQ(p.exitCode(), 0);
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), 8);
  for (qsizetype i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].endsWith("not found, nothing written")) << lines[i].toStdString();
}
