// The page's own source of a video, and a file on this computer for it. Both
// serve pages under development here: a local file or a page from a server
// on this computer. Any other address gives nothing at once, so no request
// ever leaves the computer.
#include "media/BrowserVideo.h"
#include "media/LocalPage.h"

#include "platform/Listeners.h"
#include "platform/Processes.h"
#include "records/BoardRecords.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace {

// Finds the address of the video a page plays, and the file on disk behind a localhost address.
// srcFromHTML gets the page's text from disk or through fetchLocalHtml and passes it to
// srcFromHTMLText, which gathers the addresses in the tags and chooses by element id, then by
// duration, then by page order. The duration step calls localFileFor, which tries the address's
// path under the folders from searchFolders and then looks there for the bare file name within a
// time limit. An empty optional means nothing was found or the input was refused; no reason is
// passed back.
constexpr qint64 kHtmlLimit = kLocalHtmlLimit;
constexpr double kDurationMatch = 0.1;
constexpr int kListenerBudgetMs = 300;
constexpr int kNameSearchMs = 400;
constexpr int kNameSearchDepth = 6;

bool isLocalHost(const QString& host) {
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
         host == QLatin1String("[::1]");
}


// Takes a value in double quotes, in single quotes or bare. id="" gives an empty string, while a
// missing attribute or one without a value gives nullopt.
std::optional<QString> attributeOf(const QString& attributes, const QString& name) {
  const QRegularExpression pattern(QStringLiteral("\\b") + QRegularExpression::escape(name) +
                                       QStringLiteral("\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                   QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = pattern.match(attributes);
  if (!m.hasMatch()) return std::nullopt;
  // Groups that took no part in the match start at -1; testing the start instead of the text lets
  // an empty quoted value through.
  for (int g = 1; g <= 3; ++g)
    if (m.capturedStart(g) >= 0) return m.captured(g);
  return std::nullopt;
}

// For an address from a source tag, domId is the id of the video tag before it, since the caller
// knows only the video element.
struct SourceCandidate {
  std::optional<QString> domId;
  QString address;
};

// The folders to search, each with the words that say where a file was found.
std::vector<std::pair<QString, QString>> searchFolders(int port) {
  std::vector<std::pair<QString, QString>> folders;
  if (const auto pid = platform::listeningProcess(port, kListenerBudgetMs)) {
    if (const auto cwd = platform::Processes::shared().workingFolder(*pid)) {
      const QString note = QStringLiteral("the folder the server on port ") + QString::number(port) +
                           QStringLiteral(" runs in");
      // Order counts: localFileFor returns its first hit, so the running server's folders come
      // before the project folders. Subfolders are added without checking that they exist.
      for (const char* sub : {"", "/public", "/dist", "/static"}) folders.emplace_back(*cwd + QLatin1String(sub), note);
    }
  }
  QFile projects(boardDataFolder() + QStringLiteral("/projects.json"));
  if (projects.open(QIODevice::ReadOnly)) {
    // Malformed JSON or a missing key ends as an empty array, so the loop adds nothing.
    const QJsonArray list = QJsonDocument::fromJson(projects.readAll()).object().value(QStringLiteral("projects")).toArray();
    for (const QJsonValue& v : list) {
      const QJsonObject p = v.toObject();
      QString dir = p.value(QStringLiteral("dir")).toString();
      if (dir.isEmpty()) continue;
      // A project's kesps live in its "notes" folder; its files in the folder above.
      if (QFileInfo(dir).fileName() == QLatin1String("notes")) dir = QFileInfo(dir).path();
      const QString id = p.value(QStringLiteral("id")).toString();
      folders.emplace_back(dir, QStringLiteral("project folder ") + (id.isEmpty() ? dir : id));
    }
  }
  return folders;
}

}  // namespace

std::optional<QString> srcFromHTMLText(const QString& html, const QUrl& page, const std::optional<QString>& domId,
                                       std::optional<double> duration) {
  static const QRegularExpression tags(QStringLiteral("<(video|source)\\b([^>]*)>"),
                                       QRegularExpression::CaseInsensitiveOption);
  std::vector<SourceCandidate> candidates;
  std::optional<QString> currentVideo;
  for (auto it = tags.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const bool video = m.captured(1).toLower() == QLatin1String("video");
    const QString attributes = m.captured(2);
    const std::optional<QString> id = attributeOf(attributes, QStringLiteral("id"));
    // Assigned even when the tag has no id, so that its source tags are not credited to an earlier
    // video.
    if (video) currentVideo = id;
    const std::optional<QString> src = attributeOf(attributes, QStringLiteral("src"));
    // A blob: address has meaning only inside the running page and leads to no file.
    if (!src || src->isEmpty() || src->startsWith(QLatin1String("blob:"))) continue;
    const QUrl resolved = page.resolved(QUrl(*src));
    if (!resolved.isValid()) continue;
    candidates.push_back({video ? id : currentVideo, resolved.toString(QUrl::FullyEncoded)});
  }
  if (candidates.empty()) return std::nullopt;
  // An id that matches no candidate is no failure; the choice falls through to duration and page
  // order.
  if (domId)
    for (const SourceCandidate& c : candidates)
      if (c.domId == domId) return c.address;
  // A lone candidate is returned below whatever its duration, so the costly file search and probe
  // are skipped.
  if (candidates.size() > 1 && duration) {
    for (const SourceCandidate& c : candidates) {
      const QUrl address(c.address);
      std::optional<QString> file;
      if (address.isLocalFile()) file = address.toLocalFile();
      else if (const auto local = localFileFor(c.address)) file = local->first;
      // Candidates without a file here cannot be measured, but the first one may still be returned
      // at the end.
      if (!file || !QFileInfo::exists(*file)) continue;
      const QString path = *file;
      const auto facts = blocking(kMediaFactsTimeout, [path] { return mediaFileInfo(path); });
      if (!facts || !facts->duration) continue;
      // With 12.0 wanted, 12.04 matches and 12.2 does not; the first match in page order wins.
      if (std::abs(*facts->duration - *duration) < kDurationMatch) return c.address;
    }
  }
  return candidates.front().address;
}

std::optional<QString> srcFromHTML(const QString& page, const std::optional<QString>& domId,
                                   std::optional<double> duration) {
  const QUrl address(page);
  if (!address.isValid() || address.isEmpty()) return std::nullopt;
  std::optional<QString> html;
  if (address.isLocalFile()) {
    const QFileInfo info(address.toLocalFile());
    if (!info.isFile() || info.size() >= kHtmlLimit) return std::nullopt;
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString text = QString::fromUtf8(f.readAll());
    // fromUtf8 puts this character in place of invalid bytes, so finding it means the page is not
    // clean UTF-8.
    if (text.contains(QChar::ReplacementCharacter)) return std::nullopt;
    html = text;
  } else if (isLocalHost(address.host())) {
    html = fetchLocalHtml(address);
  }
  if (!html) return std::nullopt;
  return srcFromHTMLText(*html, address, domId, duration);
}

std::optional<std::pair<QString, QString>> localFileFor(const QString& url) {
  const QUrl address(url);
  if (!address.isValid() || !isLocalHost(address.host())) return std::nullopt;
  // Decoded so that %20 matches a space in a name on disk; the query is not part of the path.
  const QString path = address.path(QUrl::FullyDecoded);
  if (path.isEmpty() || path == QLatin1String("/")) return std::nullopt;
  // The port identifies the server process, so an address without one needs its scheme's default.
  const int port = address.port(address.scheme() == QLatin1String("https") ? 443 : 80);
  const std::vector<std::pair<QString, QString>> folders = searchFolders(port);
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // A component ".." would climb out of the folder searched.
  if (parts.contains(QStringLiteral(".."))) return std::nullopt;
  for (const auto& [folder, note] : folders) {
    // Drops leading components one by one, for servers that add a prefix: /app/media/a.mp4 is
    // tried as app/media/a.mp4, media/a.mp4 and a.mp4. All of these are tried in one folder before
    // the next.
    for (qsizetype start = 0; start < parts.size(); ++start) {
      const QString candidate = folder + QLatin1Char('/') + parts.mid(start).join(QLatin1Char('/'));
      if (QFileInfo(candidate).isFile()) return std::make_pair(candidate, note + QStringLiteral(", same path"));
    }
  }
  const QString name = parts.last();
  // One time limit covers all folders together; when it runs out, the best file found so far is
  // returned.
  const QDeadlineTimer deadline(kNameSearchMs);
  std::optional<std::pair<QString, QString>> best;
  QDateTime bestDate;
  QSet<QString> searched;
  bool outOfTime = false;
  for (const auto& [folder, note] : folders) {
    if (outOfTime) break;
    if (searched.contains(folder)) continue;
    searched.insert(folder);
    const int baseDepth = int(QDir::cleanPath(folder).count(QLatin1Char('/')));
    // The walk is by hand so that skipped folders are never entered.
    std::vector<QString> stack{folder};
    while (!stack.empty() && !outOfTime) {
      const QString dir = stack.back();
      stack.pop_back();
      for (const QFileInfo& item : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if ((outOfTime = deadline.hasExpired())) break;
        // With /srv/app as the folder (two slashes), /srv/app/img/a.mp4 (four) has depth 2. Items
        // deeper than kNameSearchDepth are ignored.
        const int depth = int(QDir::cleanPath(item.filePath()).count(QLatin1Char('/'))) - baseDepth;
        const QString itemName = item.fileName();
        if (depth > kNameSearchDepth || itemName == QLatin1String("node_modules") ||
            itemName == QLatin1String("notes") || itemName == QLatin1String(".git"))
          continue;
        // Linked folders are not entered, so a link back to a parent cannot make the walk circle.
        if (item.isDir() && !item.isSymLink()) {
          stack.push_back(item.filePath());
          continue;
        }
        if (itemName != name) continue;
        const QDateTime date = item.lastModified();
        // Strictly newer, so on equal times the file found first stays.
        if (!best || date > bestDate) {
          best = std::make_pair(item.filePath(), note + QStringLiteral(", newest file of that name"));
          bestDate = date;
        }
      }
    }
  }
  return best;
}
