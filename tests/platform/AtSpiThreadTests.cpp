// Another application's accessibility tree is read on the accessibility
// thread alone. A GTK application offers each reader a connection of its
// own; the library behind the reads hands such a connection to GLib's
// default main context. A main thread whose loop ran that context would
// dispatch its replies into the library while the accessibility thread
// reads it, and free it under the other thread when the application goes
// (the test program's heap was corrupted so under LibreOffice Impress, and
// it aborted in the bus library reading a GTK menu). Here a GTK dialog is
// read: the main thread's loop must not run that context at all, and the
// dialog's connection must have moved to the accessibility thread.
#include "support/X11Session.h"

#include "kesp/ContextAX.h"
#include "platform/Accessibility.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>

#include <glib.h>

#include <sys/socket.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kDialogLimit = 30s;

// The descriptors this process holds whose far end is a socket of `pid`.
std::vector<int> socketsTo(qint64 pid) {
  std::vector<int> out;
  for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
    bool ok = false;
    const int fd = name.toInt(&ok);
    if (!ok) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid) out.push_back(fd);
  }
  return out;
}

// The descriptors GLib's default main context waits on.
std::vector<int> mainLoopDescriptors() {
  GMainContext* context = g_main_context_default();
  std::vector<int> out;
  // This is the main thread, outside the loop: the context is free.
  if (!g_main_context_acquire(context)) return out;
  std::vector<GPollFD> fds(64);
  gint timeout = 0;
  gint n = g_main_context_query(context, G_MAXINT, &timeout, fds.data(), static_cast<gint>(fds.size()));
  if (n > static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(n));
    n = g_main_context_query(context, G_MAXINT, &timeout, fds.data(), n);
  }
  g_main_context_release(context);
  for (gint i = 0; i < n && i < static_cast<gint>(fds.size()); ++i) out.push_back(fds[static_cast<std::size_t>(i)].fd);
  return out;
}

TEST(AtSpiThread, AnApplicationsOwnConnectionIsNotDispatchedOnTheMainThread) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  testx11::Child dialog(QStringLiteral("zenity"), {"--info", "--title=Connection check", "--text=Read me"},
                        session->environment() + QStringList{"NO_AT_BRIDGE=0"});
  ASSERT_TRUE(dialog.started());

  // Read until the dialog's own connection to this process is open: the
  // library asks for it when it first meets the application.
  AXElement axApp;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        axApp = platform::ax::applicationElement(static_cast<std::int32_t>(dialog.pid()));
        const std::vector<AXElement> windows = axApp ? axChildren(axApp) : std::vector<AXElement>{};
        for (const AXElement& w : windows) axChildren(w);
        return !windows.empty() && !socketsTo(dialog.pid()).empty();
      },
      kDialogLimit))
      << "the dialog offered no connection of its own";
  // One more read: whatever the accessibility thread took in has settled.
  EXPECT_EQ(axString(axApp, platform::ax::kRole), QStringLiteral("AXApplication"));

  const std::vector<int> listened = mainLoopDescriptors();
  for (int fd : socketsTo(dialog.pid()))
    EXPECT_EQ(std::count(listened.begin(), listened.end(), fd), 0)
        << "GLib's default context still holds the dialog's connection (descriptor " << fd << ")";

  // Whatever that context holds, the main thread's loop never runs it: a
  // source ready at once there stays unrun over many turns of the loop.
  bool ran = false;
  GSource* ready = g_idle_source_new();
  g_source_set_callback(
      ready,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ran, nullptr);
  // Ahead of everything the toolkit's own sources would offer.
  g_source_set_priority(ready, G_PRIORITY_HIGH);
  g_source_attach(ready, g_main_context_default());
  int turns = 0;
  QTimer turn;
  QObject::connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
  turn.start(0);
  testx11::waitUntil([&] { return turns >= 50 || ran; }, kDialogLimit);
  EXPECT_GE(turns, 50) << "the main loop did not turn";
  EXPECT_FALSE(ran) << "the main thread's loop runs GLib's default context";
  g_source_destroy(ready);
  g_source_unref(ready);
}

}  // namespace
