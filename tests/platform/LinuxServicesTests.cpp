// Parts of the Linux backend that need no display: the role table and /proc.
#include "platform/Processes.h"
#include "platform/linux/AtSpiRoles.h"
#include "platform/linux/LinuxServices.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atspi/atspi-constants.h>

#include <unistd.h>

using namespace platform;
using namespace platform::linux_x11;

// Checks the pair that axRoleOf derives from a role and its context. Other code compares against
// these strings, so changing one here means changing what those comparisons look for.
TEST(AtSpiRoles, RolesReadAsTheNamesOthersCompareAgainst) {
  struct Case {
    int role;
    // Rows name only the context fields that matter to them; the others keep their defaults, so {}
    // is a nested, single-line, non-editable, non-modal element.
    RoleContext context;
    const char* axRole;
    const char* subrole;
  };
  // Several roles appear more than once because the context decides. A filler is a plain AXGroup
  // when nested but a standard window at top level, and a top-level frame turns from
  // AXStandardWindow to AXDialog once it is modal.
  const Case cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, {}, "AXButton", ""},
      {ATSPI_ROLE_LABEL, {}, "AXStaticText", ""},
      {ATSPI_ROLE_TEXT, {}, "AXTextField", ""},
      {ATSPI_ROLE_TEXT, {.multiLine = true}, "AXTextArea", ""},
      {ATSPI_ROLE_ENTRY, {}, "AXTextField", ""},
      {ATSPI_ROLE_ENTRY, {.multiLine = true}, "AXTextArea", ""},
      {ATSPI_ROLE_EMBEDDED, {}, "AXGroup", "AXApplicationGroup"},
      {ATSPI_ROLE_PASSWORD_TEXT, {}, "AXTextField", "AXSecureTextField"},
      {ATSPI_ROLE_COMBO_BOX, {}, "AXPopUpButton", ""},
      {ATSPI_ROLE_COMBO_BOX, {.editable = true}, "AXComboBox", ""},
      {ATSPI_ROLE_CHECK_BOX, {}, "AXCheckBox", ""},
      {ATSPI_ROLE_PAGE_TAB_LIST, {}, "AXTabGroup", ""},
      {ATSPI_ROLE_SCROLL_PANE, {}, "AXScrollArea", ""},
      {ATSPI_ROLE_DOCUMENT_WEB, {}, "AXWebArea", ""},
      {ATSPI_ROLE_DOCUMENT_FRAME, {}, "AXWebArea", ""},
      {ATSPI_ROLE_HEADING, {}, "AXHeading", ""},
      {ATSPI_ROLE_LINK, {}, "AXLink", ""},
      {ATSPI_ROLE_MENU_ITEM, {}, "AXMenuItem", ""},
      {ATSPI_ROLE_TOOL_TIP, {.topLevel = true}, "AXHelpTag", ""},
      {ATSPI_ROLE_PANEL, {}, "AXGroup", ""},
      {ATSPI_ROLE_VIDEO, {}, "AXGroup", "AXVideo"},
      {ATSPI_ROLE_APPLICATION, {}, "AXApplication", ""},
      {ATSPI_ROLE_UNKNOWN, {}, "AXUnknown", ""},
      // Windows: a top-level element is a window whatever the toolkit calls it.
      {ATSPI_ROLE_FRAME, {.topLevel = true}, "AXWindow", "AXStandardWindow"},
      {ATSPI_ROLE_FILLER, {.topLevel = true}, "AXWindow", "AXStandardWindow"},
      {ATSPI_ROLE_DIALOG, {.topLevel = true}, "AXWindow", "AXDialog"},
      {ATSPI_ROLE_FRAME, {.topLevel = true, .modal = true}, "AXWindow", "AXDialog"},
      {ATSPI_ROLE_WINDOW, {.topLevel = true}, "AXWindow", "AXFloatingWindow"},
      {ATSPI_ROLE_FILLER, {}, "AXGroup", ""},
      {ATSPI_ROLE_DIALOG, {}, "AXGroup", ""},
  };
  for (const Case& c : cases) {
    const AxRole r = axRoleOf(c.role, c.context);
    EXPECT_EQ(r.role, c.axRole) << c.role;
    EXPECT_EQ(r.subrole, c.subrole) << c.role;
  }
}

TEST(ProcProcesses, TerminalNamesComeFromDeviceNumbers) {
  // The major number sits above the low 8 bits. Pseudo-terminals run on across majors, 256 to
  // each: major 137, minor 44 is (137 - 136) * 256 + 44 = 300. Under major 4, minor 2 is a
  // console, while minors from 64 are serial lines, so 65 is ttyS1.
  const std::pair<unsigned long long, const char*> cases[] = {
      {0, "??"},
      {(136u << 8) | 3u, "pts/3"},
      {(137u << 8) | 44u, "pts/300"},
      {(4u << 8) | 2u, "tty2"},
      {(4u << 8) | 65u, "ttyS1"},
      {(1u << 8) | 3u, "??"},
  };
  for (const auto& [nr, name] : cases) EXPECT_EQ(ttyName(nr), name) << nr;
}

// Starts a child whose parent, command and folder are known, then looks for it and for the test
// process itself in one listing.
TEST(ProcProcesses, ListsProcessesWithParentsStatesAndWorkingFolders) {
  auto processes = makeProcProcesses();
  // Declared before the child so that it is destroyed after it: the folder outlives the process
  // working in it.
  QTemporaryDir folder;
  QProcess child;
  child.setWorkingDirectory(folder.path());
  // Sleeps far longer than the checks take, so the child is still there when it is looked up; it
  // is killed at the end instead of being waited out.
  child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  // The process id is only meaningful once the child has started, and the listing below must be
  // taken after that to include it.
  ASSERT_TRUE(child.waitForStarted());

  const auto list = processes->list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  // Gives list->end() for an absent process, so each result is asserted before it is dereferenced.
  auto find = [&](qint64 pid) {
    return std::find_if(list->begin(), list->end(), [&](const ProcessRecord& r) { return r.pid == pid; });
  };
  const auto self = find(::getpid());
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->ppid, ::getppid());
  const auto sleeper = find(child.processId());
  ASSERT_NE(sleeper, list->end());
  EXPECT_EQ(sleeper->ppid, ::getpid());
  EXPECT_EQ(sleeper->command, "sleep");
  // Only the first letter is compared, as more may follow it. A sleeping child normally shows S,
  // but it may be caught running just after its start.
  EXPECT_TRUE(sleeper->stat.startsWith('S') || sleeper->stat.startsWith('R')) << sleeper->stat.toStdString();
  // The kernel reports the folder with symbolic links resolved, so the expected path is made
  // canonical too; otherwise a temporary folder reached through a link would not match.
  EXPECT_EQ(processes->workingFolder(static_cast<std::int32_t>(child.processId())), QDir(folder.path()).canonicalPath());
  // No process has the id 0 in /proc, so there must be no folder rather than an empty path.
  EXPECT_FALSE(processes->workingFolder(0));

  child.kill();
  child.waitForFinished();
}

// Names are taken relative to /dev. The refused ones climb out of it, are absolute, are empty, or
// go a level deeper than a terminal's name.
TEST(ProcProcesses, TerminalActivityReadsOnlyTerminalDevices) {
  auto processes = makeProcProcesses();
  for (const char* bad : {"../etc/passwd", "pts/../../etc/shadow", "", "/etc/passwd", "pts/3/x"}) {
    EXPECT_FALSE(processes->terminalActivity(bad)) << bad;
  }
  EXPECT_TRUE(processes->terminalActivity("null"));  // /dev/null exists everywhere
}

// The microphone check follows the sound server the client library would
// use: PULSE_SERVER's when it names one (a remote or containerised
// PulseAudio), else the runtime folder's PulseAudio or PipeWire socket.
TEST(SoundSource, TheServerPulseServerNamesCountsAndOnlyIt) {
  // Capture devices end in c, as in pcmC0D0c, and playback ones in p. QDir::System is needed
  // because device nodes are not regular files and would otherwise be left out of the listing.
  if (!QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*c")}, QDir::System).isEmpty())
    GTEST_SKIP() << "this machine has a capture device, which counts whatever the server";
  // Two separate folders, so that a result shows whether the named server or the runtime folder
  // was followed.
  QTemporaryDir runtime, elsewhere;
  ASSERT_TRUE(runtime.isValid() && elsewhere.isValid());
  const QString socket = elsewhere.filePath(QStringLiteral("native"));
  // An ordinary file plays the socket's part, so these rows rest on the path being there and not
  // on a server answering.
  QFile made(socket);
  ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  made.close();
  const QString missing = elsewhere.filePath(QStringLiteral("gone"));
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldServer = qgetenv("PULSE_SERVER");
  // Remembered apart from the value, so that a variable that was unset is unset again rather than
  // left empty.
  const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  struct Case {
    const char* name;
    QString server;  // empty: PULSE_SERVER unset
    bool runtimeSocket;
    bool found;
  };
  // Named servers may be a list, of which one present socket is enough. A network server counts by
  // being named, with no connection needed. In the last row the runtime socket exists but is not
  // used, because PULSE_SERVER names another.
  const Case cases[] = {
      {"nothing anywhere", {}, false, false},
      {"the runtime folder's PulseAudio", {}, true, true},
      {"a unix socket named", "unix:" + socket, false, true},
      {"a socket path named", socket, false, true},
      {"a socket named for one machine", "{3f2a}unix:" + socket, false, true},
      {"the second of two named", "unix:" + missing + " unix:" + socket, false, true},
      {"a server in another container", "tcp:10.0.0.2:4713", false, true},
      {"a host named", "soundbox", false, true},
      {"a named socket that is gone", "unix:" + missing, false, false},
      {"a named socket that is gone, beside the runtime one", "unix:" + missing, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server.isEmpty()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", c.server.toLocal8Bit());
    QDir(runtime.path()).mkpath(QStringLiteral("pulse"));
    QFile native(runtime.filePath(QStringLiteral("pulse/native")));
    // The runtime folder is shared by the rows, so the socket is made or removed each time;
    // without the removal, one left by an earlier row would carry over.
    if (c.runtimeSocket) {
      ASSERT_TRUE(native.open(QIODevice::WriteOnly));
      native.close();
    } else {
      native.remove();
    }
    // Rows expect different answers within one process, so the environment and folders have to be
    // looked at afresh on each call; a remembered result would fail here.
    EXPECT_EQ(soundSourceExists(), c.found);
  }
  qputenv("XDG_RUNTIME_DIR", oldRuntime);
  if (hadServer) qputenv("PULSE_SERVER", oldServer);
  else qunsetenv("PULSE_SERVER");
}
