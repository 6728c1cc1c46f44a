// The design tool's live scene: the plug-in's report in, the latest report out.

#include "FigmaRelay.h"
#include "Routes.h"

#include "records/FigmaWire.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <optional>

// The whole target is compared, so the path followed by a query string does not match.
bool isFigmaScenePath(const QByteArray& target) { return target == kFigmaScenePath; }

// Accepts the opaque origin, the bare domain and its subdomains over https. Case and outer blanks
// do not matter, but a port at the end fails the suffix test.
bool isFigmaPluginOrigin(const QByteArray& origin) {
  const QByteArray o = origin.trimmed().toLower();
  // A design-tool plug-in's frame is sandboxed and sends the opaque origin.
  if (o == "null") return true;
  if (o == "https://figma.com") return true;
  if (!o.startsWith("https://") || !o.endsWith(".figma.com")) return false;
  const QByteArray host = o.mid(8, o.size() - 8 - 10);
  if (host.isEmpty()) return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

bool isFigmaSceneContentType(const QByteArray& contentType) {
  // Parameters after the semicolon are ignored, so "text/plain;charset=UTF-8" counts as
  // text/plain.
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type == "application/json" || type == "text/plain";
}

std::chrono::milliseconds figmaSceneStaleAfter() {
  // The environment is read once, on the first call; later changes have no effect. A value that is
  // unset, not a number, zero or negative falls back to the built-in limit.
  static const std::chrono::milliseconds after = [] {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("FIGMA_SCENE_STALE_MS", &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kFigmaSceneStaleAfter);
  }();
  return after;
}

namespace {

using FigmaClock = std::chrono::steady_clock;

// The latest report and when it came; handlers run on several threads.
struct FigmaSceneStore {
  // Guards report and at together, so that an age is never worked out from another report's time.
  QMutex lock;
  std::optional<FigmaWire> report;
  FigmaClock::time_point at;
};

// Returns the error text for the first limit broken, or nothing when the report fits. Absent
// optional fields pass.
std::optional<QString> figmaReportTooLarge(const FigmaWire& w) {
  const auto longText = [](const std::optional<QString>& t) { return t && t->size() > kFigmaSceneMaxText; };
  if (longText(w.fileKey) || longText(w.fileName) || longText(w.pageName))
    return QStringLiteral("a file key, file name or page name is longer than %1 characters").arg(kFigmaSceneMaxText);
  for (const auto* list : {&w.nodes, &w.selection}) {
    if (!*list) continue;
    // The limit holds for nodes and selection separately, and is checked before the loop so that
    // an overlong list is not walked.
    if ((*list)->size() > kFigmaSceneMaxNodes)
      return QStringLiteral("a report holds at most %1 layers").arg(kFigmaSceneMaxNodes);
    for (const FigmaWireNode& n : **list)
      if (n.id.size() > kFigmaSceneMaxText || n.name.size() > kFigmaSceneMaxText || n.type.size() > kFigmaSceneMaxText ||
          (n.parent && n.parent->size() > kFigmaSceneMaxText))
        return QStringLiteral("a layer's id, name, type or parent is longer than %1 characters").arg(kFigmaSceneMaxText);
  }
  return std::nullopt;
}

// All checks come before the store is touched, so a refused report leaves the previous one in
// place.
BoardReply postFigmaScene(FigmaSceneStore& store, const BoardRequest& request) {
  QString why;
  auto wire = FigmaWire::decode(request.body, &why);
  if (!wire) return BoardReply::error(400, QStringLiteral("the scene is not readable: %1").arg(why));
  if (auto tooLarge = figmaReportTooLarge(*wire)) return BoardReply::error(413, *tooLarge);
  if (!wire->viewport || !wire->zoom || !wire->nodes)
    return BoardReply::error(400, QStringLiteral("the scene needs viewport, zoom and nodes"));
  // The board says itself whether a report holds and how fresh it is.
  wire->ok.reset();
  wire->stale.reset();
  // Must be taken before the move below, which gives the nodes away.
  const qsizetype count = wire->nodes->size();
  {
    // Decoding and checking are done by now, so the lock is held only for the swap.
    QMutexLocker locked(&store.lock);
    store.report = std::move(*wire);
    store.at = FigmaClock::now();
  }
  return BoardReply::json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("nodes"), static_cast<qint64>(count)}});
}

// Holds the lock to the end, because the reply is built straight from the stored report. Before
// the first report this is a normal reply with ok false, not an error.
BoardReply getFigmaScene(FigmaSceneStore& store) {
  QMutexLocker locked(&store.lock);
  if (!store.report) return BoardReply::json(QJsonObject{{QStringLiteral("ok"), false}});
  const auto age = FigmaClock::now() - store.at;
  QJsonObject reply = store.report->toJson();
  reply.insert(QStringLiteral("ok"), true);
  // Compares the exact age, while ageMs is cut to whole milliseconds: with a limit of 5000 ms, an
  // age of 5000.4 ms is stale yet reads as 5000.
  reply.insert(QStringLiteral("stale"), age > figmaSceneStaleAfter());
  reply.insert(QStringLiteral("ageMs"),
               static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()));
  return BoardReply::json(reply);
}

}  // namespace

void addFigmaRoutes(BoardRouter& router, Board&) {
  // Both handlers hold a share of this one store, which keeps it alive after this function
  // returns. It lives in memory only, so the report is lost when the process ends.
  auto store = std::make_shared<FigmaSceneStore>();
  router.get(QString::fromLatin1(kFigmaScenePath), [store](const BoardRequest&) { return getFigmaScene(*store); });
  router.post(QString::fromLatin1(kFigmaScenePath),
              [store](const BoardRequest& r) { return postFigmaScene(*store, r); });
}
