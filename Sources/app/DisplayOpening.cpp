#include "app/DisplayOpening.h"

#include "platform/Log.h"

#include <QByteArray>
#include <QtGlobal>

#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray file;
  int line;
  QByteArray function;
  QByteArray category;
  QString text;
};

// The toolkit may write from its own threads while the display opens.
std::mutex heldMutex;
std::vector<HeldMessage> heldMessages;
QString failureLine;
QtMessageHandler handlerBefore = nullptr;
bool displayRefused = false;

void passOn(const HeldMessage& m) {
  const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                   m.function.isEmpty() ? nullptr : m.function.constData(),
                                   m.category.isEmpty() ? nullptr : m.category.constData());
  qt_message_output(m.type, context, m.text);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::unique_lock lock(heldMutex);
  const QByteArray category(context.category ? context.category : "");
  // The X platform says so first, then ends the program with a fatal message.
  if (category == "qt.qpa.xcb" && text.startsWith(QStringLiteral("could not connect to display")))
    displayRefused = true;
  if (type == QtFatalMsg && displayRefused) {
    err(failureLine);
    ::_exit(1);
  }
  heldMessages.push_back({type, QByteArray(context.file), context.line, QByteArray(context.function), category, text});
  if (type != QtFatalMsg) return;
  // Any other fatal fault is the toolkit's own: everything goes out as it would have.
  std::vector<HeldMessage> all = std::move(heldMessages);
  heldMessages.clear();
  lock.unlock();
  qInstallMessageHandler(handlerBefore);
  for (const HeldMessage& m : all) passOn(m);
}

}  // namespace

DisplayOpening::DisplayOpening(QString failure) {
  const std::lock_guard lock(heldMutex);
  failureLine = std::move(failure);
  displayRefused = false;
  handlerBefore = qInstallMessageHandler(holdMessage);
}

DisplayOpening::~DisplayOpening() {
  std::vector<HeldMessage> all;
  {
    const std::lock_guard lock(heldMutex);
    all = std::move(heldMessages);
    heldMessages.clear();
  }
  qInstallMessageHandler(handlerBefore);
  for (const HeldMessage& m : all) passOn(m);
}
