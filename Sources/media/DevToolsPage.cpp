#include "media/DevToolsPage.h"

#include "platform/Listeners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <cmath>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

const QString kDevToolsNoPort = QStringLiteral(
    "The browser has no DevTools port open, so the video's exact time and source could not be read from the page: "
    "quit the browser and start it again with --remote-debugging-port=9222 (for example "
    "\"chromium --remote-debugging-port=9222\"; Google Chrome also needs a profile folder of its own for it, such as "
    "--user-data-dir=$HOME/.config/chrome-debug) to have them read.");

QString devToolsStartCommand(const QString& program) {
  QString command = program + QStringLiteral(" --remote-debugging-port=9222");
  if (program == QLatin1String("chrome") || program.startsWith(QLatin1String("google-chrome")))
    command += QStringLiteral(" --user-data-dir=$HOME/.config/chrome-debug");
  return command;
}

namespace {

using DevToolsClock = std::chrono::steady_clock;

const QByteArray kBrowserPathPrefix = QByteArrayLiteral("/devtools/browser/");
constexpr qint64 kPortFileLimit = 4096;
constexpr qint64 kCmdlineLimit = 256 * 1024;
constexpr std::size_t kVersionAnswerLimit = 64 * 1024;
const QByteArray kPortFlag = QByteArrayLiteral("--remote-debugging-port=");

QString notTheBrowsers(quint16 port) {
  return QStringLiteral("The DevTools port 127.0.0.1:%1 that the browser's profile names is not open by the browser, "
                        "so it was not asked; starting the browser again with --remote-debugging-port opens its own.")
      .arg(port);
}

QString noAnswer(quint16 port) {
  return QStringLiteral("The browser's DevTools port 127.0.0.1:%1 did not answer in time, so the video's exact time "
                        "and source could not be read from the page.")
      .arg(port);
}

// Each browser kind's profile folder under the user's configuration folder.
QString defaultProfileFolder(const QString& kind) {
  static const QHash<QString, QString> folders = {
      {"chromium", "chromium"}, {"chrome", "google-chrome"},   {"brave", "BraveSoftware/Brave-Browser"},
      {"edge", "microsoft-edge"}, {"vivaldi", "vivaldi"},
  };
  return folders.value(kind, QStringLiteral("chromium"));
}

// One connection to the browser's DevTools socket, every step bounded by one
// deadline: a port that stops answering ends the reading, never hangs it.
class DevToolsSession {
 public:
  explicit DevToolsSession(DevToolsClock::time_point deadline) : deadline_(deadline), ws_(ioc_) {}

  // Only this computer's loopback addresses: the port is the browser's own.
  bool open(const DevToolsPort& port) {
    for (const char* loopback : {"127.0.0.1", "::1"}) {
      const asio::ip::tcp::endpoint at(asio::ip::make_address(loopback), port.port);
      if (await([&](auto done) { beast::get_lowest_layer(ws_).async_connect(at, done); })) {
        const std::string host = at.address().is_v6() ? "[::1]:" + std::to_string(port.port)
                                                       : "127.0.0.1:" + std::to_string(port.port);
        ws_.read_message_max(kDevToolsMessageLimit);
        return await([&](auto done) { ws_.async_handshake(host, port.browserPath.toStdString(), done); });
      }
      if (broken_) return false;
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    return false;
  }

  // The browser's path from the port's /json/version answer, for a browser
  // that wrote no port file: asked on loopback only, like the socket itself.
  std::optional<QByteArray> versionPath(quint16 port) {
    beast::tcp_stream stream(ioc_);
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    const auto step = [&](auto start) {
      return runStep(start, [&] {
        beast::error_code ignored;
        stream.socket().close(ignored);
      });
    };
    if (!step([&](auto done) { stream.async_connect(at, done); })) return std::nullopt;
    http::request<http::empty_body> request(http::verb::get, "/json/version", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::response_parser<http::string_body> parser;
    parser.body_limit(kVersionAnswerLimit);
    beast::flat_buffer buffer;
    const bool answered = step([&](auto done) { http::async_write(stream, request, done); }) &&
                          step([&](auto done) { http::async_read(stream, buffer, parser, done); });
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    if (!answered || parser.get().result() != http::status::ok) return std::nullopt;
    const std::string& body = parser.get().body();
    return browserPathFromVersion(QByteArray(body.data(), qsizetype(body.size())), port);
  }

  // The result of one protocol call, in the page session `session` when set.
  std::optional<QJsonObject> call(const QString& method, const QJsonObject& params, const QString& session = {}) {
    if (broken_) return std::nullopt;
    const int id = ++nextId_;
    QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    if (!session.isEmpty()) message["sessionId"] = session;
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    ws_.text(true);
    if (!await([&](auto done) { ws_.async_write(asio::buffer(text.constData(), std::size_t(text.size())), done); }))
      return std::nullopt;
    // Events of the browser arrive in between; only this call's answer counts.
    for (;;) {
      beast::flat_buffer buffer;
      if (!await([&](auto done) { ws_.async_read(buffer, done); })) return std::nullopt;
      const QByteArray bytes(static_cast<const char*>(buffer.data().data()), qsizetype(buffer.size()));
      const QJsonObject reply = QJsonDocument::fromJson(bytes).object();
      if (reply.value(QStringLiteral("id")).toInt(-1) != id) continue;
      if (reply.contains(QStringLiteral("error"))) return std::nullopt;
      return reply.value(QStringLiteral("result")).toObject();
    }
  }

  bool broken() const { return broken_; }

 private:
  // Runs one asynchronous step until it ends or the deadline passes; at the
  // deadline `close` closes its socket and the cancelled step is run out
  // here, so no handler outlives this frame.
  template <class Start, class Close>
  bool runStep(Start start, Close close) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    ioc_.restart();
    while (!done && DevToolsClock::now() < deadline_)
      if (ioc_.run_one_until(deadline_) == 0 && ioc_.stopped()) break;
    if (!done) {
      close();
      ioc_.restart();
      ioc_.run();
      return false;
    }
    return !result;
  }

  // One step on the protocol's socket; one that ran out of time ends the session.
  template <class Start>
  bool await(Start start) {
    if (broken_) return false;
    return runStep(start, [&] {
      broken_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
  }

  DevToolsClock::time_point deadline_;
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  int nextId_ = 0;
  bool broken_ = false;
};

}  // namespace

namespace {

// The path goes into the request line as it is: letters, digits, '-', '_' and '/' only.
bool isBrowserPath(const QByteArray& path) {
  if (!path.startsWith(kBrowserPathPrefix) || path.size() == kBrowserPathPrefix.size()) return false;
  for (const char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != '_') return false;
  return true;
}

std::optional<quint16> portNumber(const QByteArray& text) {
  bool ok = false;
  const uint port = text.toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  return quint16(port);
}

}  // namespace

std::optional<DevToolsPort> parseDevToolsActivePort(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 2) return std::nullopt;
  const std::optional<quint16> port = portNumber(lines[0].trimmed());
  if (!port) return std::nullopt;
  const QByteArray path = lines[1].trimmed();
  if (!isBrowserPath(path)) return std::nullopt;
  return DevToolsPort{*port, path};
}

std::optional<quint16> remoteDebuggingPort(const QByteArray& cmdline) {
  // The browser takes the last of a repeated switch.
  std::optional<quint16> port;
  for (const QByteArray& arg : cmdline.split('\0'))
    for (const QByteArray& word : arg.split(' '))
      if (word.startsWith(kPortFlag)) port = portNumber(word.mid(kPortFlag.size()));
  return port;
}

std::optional<QByteArray> browserPathFromVersion(const QByteArray& json, quint16 port) {
  const QUrl address(QJsonDocument::fromJson(json).object().value(QStringLiteral("webSocketDebuggerUrl")).toString());
  if (!address.isValid() || address.scheme() != QLatin1String("ws") || address.port() != port) return std::nullopt;
  const QString host = address.host();
  if (host != QLatin1String("127.0.0.1") && host != QLatin1String("::1") && host != QLatin1String("localhost"))
    return std::nullopt;
  if (address.hasQuery() || address.hasFragment()) return std::nullopt;
  const QByteArray path = address.path(QUrl::FullyEncoded).toLatin1();
  if (!isBrowserPath(path)) return std::nullopt;
  return path;
}

bool targetShowsTappedPage(const QJsonObject& target, const QString& windowTitle, const std::optional<QString>& page) {
  if (target.value(QStringLiteral("type")).toString() != QLatin1String("page")) return false;
  const QString url = target.value(QStringLiteral("url")).toString();
  if (page && !page->isEmpty() && QUrl(url) != QUrl(*page)) return false;
  // The window's title is its shown tab's title, then the browser's name.
  const QString title = target.value(QStringLiteral("title")).toString();
  if (title.isEmpty() || windowTitle.isEmpty()) return false;
  return windowTitle == title || windowTitle.startsWith(title + QStringLiteral(" - "));
}

void keepPagesOwnOrigin(MediaInfo& media, const QString& pageUrl) {
  if (!media.url || QUrl(*media.url).scheme() != QLatin1String("file")) return;
  if (QUrl(pageUrl).scheme() == QLatin1String("file")) return;
  media.url.reset();
  media.srcFrom.reset();
  media.file.reset();
}

QString chromiumProfileDir(const QString& kind, std::int32_t pid) {
  if (pid > 0) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
      const QByteArray args = cmdline.read(kCmdlineLimit);
      const QByteArray flag = QByteArrayLiteral("--user-data-dir=");
      const qsizetype at = args.indexOf(flag);
      if (at == 0 || (at > 0 && (args[at - 1] == '\0' || args[at - 1] == ' '))) {
        const qsizetype from = at + flag.size();
        const qsizetype end = args.indexOf('\0', from);
        const QString value = QFile::decodeName(args.mid(from, end < 0 ? -1 : end - from));
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        const auto absolute = [&](const QString& dir) {
          return QDir::isAbsolutePath(dir) || cwd.isEmpty() ? QDir::cleanPath(dir)
                                                           : QDir::cleanPath(cwd + QLatin1Char('/') + dir);
        };
        // The browser shows its arguments as one title, joined by spaces:
        // the folder is the longest part up to a space that is a folder.
        for (qsizetype cut = value.size(); cut > 0; cut = value.lastIndexOf(QLatin1Char(' '), cut - 1)) {
          if (QFileInfo(absolute(value.left(cut))).isDir()) return absolute(value.left(cut));
        }
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        if (!value.isEmpty()) return absolute(space < 0 ? value : value.left(space));
      }
    }
  }
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return config.isEmpty() ? QString() : config + QLatin1Char('/') + defaultProfileFolder(kind);
}

QString pageVideoScript(QPointF mouse) {
  const QString x = QString::number(static_cast<long long>(std::trunc(mouse.x())));
  const QString y = QString::number(static_cast<long long>(std::trunc(mouse.y())));
  // The screen point becomes a page point by taking away the window's place
  // and the browser's own frame around the page: outer minus inner size, the
  // side borders split evenly left and right and one of them at the bottom
  // (a window not maximized has them on Linux).
  return QStringLiteral(
             "(function(){var b=(window.outerWidth-window.innerWidth)/2,ox=window.screenX+b,"
             "oy=window.screenY+(window.outerHeight-window.innerHeight)-b;var x=") +
         x + QStringLiteral("-ox,y=") + y +
         QStringLiteral(
             "-oy;var a={visible:document.visibilityState==='visible',focus:document.hasFocus(),"
             "inside:x>=0&&y>=0&&x<window.innerWidth&&y<window.innerHeight};"
             "var vs=Array.prototype.slice.call(document.querySelectorAll('video')).filter(function(v){"
             "return v.getBoundingClientRect().width>0});"
             "if(!vs.length)return JSON.stringify(a);"
             "var v=vs.filter(function(v){var r=v.getBoundingClientRect();"
             "return x>=r.left&&x<=r.right&&y>=r.top&&y<=r.bottom})[0]"
             "||vs.sort(function(p,q){return q.clientWidth*q.clientHeight-p.clientWidth*p.clientHeight})[0];"
             "var r=v.getBoundingClientRect();a.t=v.currentTime;a.d=v.duration;a.src=v.currentSrc;"
             "a.paused=v.paused;a.box=[r.left+ox,r.top+oy,r.width,r.height];"
             "return JSON.stringify(a)})()");
}

std::optional<PageVideoAnswer> parsePageVideoAnswer(const QString& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json.trimmed().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  PageVideoAnswer answer;
  answer.visible = o.value(QStringLiteral("visible")).toBool();
  answer.focused = o.value(QStringLiteral("focus")).toBool();
  answer.pointerInside = o.value(QStringLiteral("inside")).toBool();
  const QJsonValue t = o.value(QStringLiteral("t"));
  if (!t.isDouble() || !std::isfinite(t.toDouble()) || t.toDouble() < 0) return answer;
  MediaInfo m;
  m.source = QStringLiteral("chrome");
  m.via = QStringLiteral("javascript");
  m.time = t.toDouble();
  if (const QJsonValue d = o.value(QStringLiteral("d")); d.isDouble() && std::isfinite(d.toDouble()))
    m.duration = d.toDouble();
  if (const QJsonValue p = o.value(QStringLiteral("paused")); p.isBool()) m.playing = !p.toBool();
  const QString src = o.value(QStringLiteral("src")).toString();
  if (!src.isEmpty() && !src.startsWith(QLatin1String("blob:"))) {
    m.url = src;
    m.srcFrom = QStringLiteral("javascript (currentSrc)");
  }
  const QJsonArray box = o.value(QStringLiteral("box")).toArray();
  if (box.size() == 4 && box[2].toDouble() > 0 && box[3].toDouble() > 0)
    m.rect = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
  answer.media = m;
  return answer;
}

namespace {

// The tapped browser's own DevTools port: the one its profile's file names,
// else the one its command line opened. Either is taken only when the
// browser process itself listens on it, so a file left by a browser that
// has gone, or a port another program took since, is never asked.
struct FoundPort {
  std::optional<DevToolsPort> port;
  std::optional<QString> error;
  bool none = false;  // the browser listens on no DevTools port
};

FoundPort findPort(const QString& kind, std::int32_t pid, DevToolsSession& devTools) {
  const QString dir = chromiumProfileDir(kind, pid);
  std::optional<DevToolsPort> fromFile;
  if (QFile file(dir + QStringLiteral("/DevToolsActivePort")); !dir.isEmpty() && file.open(QIODevice::ReadOnly))
    fromFile = parseDevToolsActivePort(file.read(kPortFileLimit));
  if (fromFile && platform::processListensOn(pid, fromFile->port)) return {fromFile, std::nullopt};
  std::optional<quint16> fromCommandLine;
  if (QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid)); pid > 0 && cmdline.open(QIODevice::ReadOnly))
    fromCommandLine = remoteDebuggingPort(cmdline.read(kCmdlineLimit));
  if (fromCommandLine && platform::processListensOn(pid, *fromCommandLine)) {
    // Such a browser may write no port file: the port itself names its path.
    if (const std::optional<QByteArray> path = devTools.versionPath(*fromCommandLine))
      return {DevToolsPort{*fromCommandLine, *path}, std::nullopt};
    return {std::nullopt, noAnswer(*fromCommandLine)};
  }
  if (fromFile) return {std::nullopt, notTheBrowsers(fromFile->port), true};
  return {std::nullopt, kDevToolsNoPort, true};
}

// The page targets that show the tapped page, asked at most kDevToolsPagesLimit.
std::vector<QJsonObject> tappedTargets(DevToolsSession& devTools, const QString& windowTitle,
                                       const std::optional<QString>& page) {
  std::vector<QJsonObject> found;
  const std::optional<QJsonObject> targets = devTools.call(QStringLiteral("Target.getTargets"), {});
  if (!targets) return found;
  for (const QJsonValue& v : targets->value(QStringLiteral("targetInfos")).toArray()) {
    const QJsonObject target = v.toObject();
    if (!targetShowsTappedPage(target, windowTitle, page)) continue;
    found.push_back(target);
    if (int(found.size()) >= kDevToolsPagesLimit) break;
  }
  return found;
}

}  // namespace

DevToolsReading chromiumPageMedia(const QString& kind, std::int32_t pid, QPointF mouse, const QString& windowTitle,
                                  const std::optional<QString>& page) {
  DevToolsSession devTools(DevToolsClock::now() + kDevToolsWait);
  const FoundPort found = findPort(kind, pid, devTools);
  if (!found.port) return {std::nullopt, std::nullopt, found.error, found.none};
  const DevToolsPort& port = *found.port;
  if (!devTools.open(port)) return {std::nullopt, std::nullopt, noAnswer(port.port)};
  const std::vector<QJsonObject> targets = tappedTargets(devTools, windowTitle, page);
  if (targets.empty() && devTools.broken()) return {std::nullopt, std::nullopt, noAnswer(port.port)};
  const QString script = pageVideoScript(mouse);
  // Among the tabs that show the tapped page (a page open twice, in two
  // windows), the one under the pointer; the visible, then the focused one
  // where two windows overlap there. The page reports itself hidden while
  // our own overlay covers it, so that alone rules nothing out.
  std::optional<PageVideoAnswer> best;
  QString bestUrl;
  const auto rank = [](const PageVideoAnswer& a) { return (a.visible ? 2 : 0) + (a.focused ? 1 : 0); };
  for (const QJsonObject& target : targets) {
    const std::optional<QJsonObject> attached = devTools.call(
        QStringLiteral("Target.attachToTarget"),
        QJsonObject{{"targetId", target.value(QStringLiteral("targetId"))}, {"flatten", true}});
    const QString session = attached ? attached->value(QStringLiteral("sessionId")).toString() : QString();
    if (session.isEmpty()) {
      if (devTools.broken()) break;
      continue;
    }
    const std::optional<QJsonObject> evaluated =
        devTools.call(QStringLiteral("Runtime.evaluate"),
                      QJsonObject{{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}}, session);
    devTools.call(QStringLiteral("Target.detachFromTarget"), QJsonObject{{"sessionId", session}});
    if (!evaluated) {
      if (devTools.broken()) break;
      continue;
    }
    const QJsonValue value = evaluated->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    const std::optional<PageVideoAnswer> answer = parsePageVideoAnswer(value.toString());
    if (!answer || !answer->pointerInside) continue;
    if (!best || rank(*answer) > rank(*best)) {
      best = answer;
      bestUrl = target.value(QStringLiteral("url")).toString();
    }
  }
  if (!best && devTools.broken()) return {std::nullopt, std::nullopt, noAnswer(port.port)};
  if (!best) return {};
  std::optional<MediaInfo> media = best->media;
  if (media) keepPagesOwnOrigin(*media, bestUrl);
  return {media, bestUrl.isEmpty() ? std::nullopt : std::optional<QString>(bestUrl), std::nullopt};
}

std::optional<QString> chromiumPageAddress(const QString& kind, std::int32_t pid, const QString& windowTitle) {
  DevToolsSession devTools(DevToolsClock::now() + kDevToolsWait);
  const FoundPort found = findPort(kind, pid, devTools);
  if (!found.port || !devTools.open(*found.port)) return std::nullopt;
  // Only an address that every tab with the window's title shares: two
  // pages of one title leave it unknown rather than guessed.
  std::optional<QString> address;
  for (const QJsonObject& target : tappedTargets(devTools, windowTitle, std::nullopt)) {
    const QString url = target.value(QStringLiteral("url")).toString();
    if (url.isEmpty() || (address && *address != url)) return std::nullopt;
    address = url;
  }
  return address;
}
