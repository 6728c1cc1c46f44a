/*
 * Turns the paths in a kesp's record into something that can be shown: an address on the board, a
 * file on disk, or the slides of the zoom view. Paths are checked as text before use, and one that
 * could leave the project's folder gives nullopt. zoomSlides builds its addresses with fileURL,
 * and openZoom finds the clicked picture by comparing addresses, so both sides must be formed the
 * same way. The zoom state is either a single picture or a gallery, which stepZoom then moves
 * through.
 */
#include "board/model/BoardModel.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// Returns a reference to one static table, so an iterator from one call may be compared with the
// end taken from another, as zoomSlides does.
const QHash<QString, QString>& whyTexts() {
  static const QHash<QString, QString> table = {
      {QStringLiteral("ink"), QStringLiteral("your kesp")},     {QStringLiteral("click"), QStringLiteral("click")},
      {QStringLiteral("talk"), QStringLiteral("pause")},        {QStringLiteral("change"), QStringLiteral("screen changed")},
      {QStringLiteral("start"), QStringLiteral("start")},       {QStringLiteral("end"), QStringLiteral("end")},
  };
  return table;
}

// A record's path relative to its project: no empty, "." or ".." segment, so
// it can name nothing outside the project's folder.
bool isPlainRelative(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return false;
  // The split keeps empty parts, so "a//b" and "a/" are refused along with "a/../b".
  for (const QString& s : path.split(QLatin1Char('/')))
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QChar(0))) return false;
  return true;
}

bool isInside(const QString& root, const QString& path) {
  // Compares cleaned text without looking at the disk. The slash added to the root keeps
  // "/work/app2/x" from counting as inside "/work/app"; the root itself does not count either.
  const QString r = QDir::cleanPath(root);
  const QString p = QDir::cleanPath(path);
  return !r.isEmpty() && p.startsWith(r + QLatin1Char('/'));
}

}  // namespace

// The folder a project's record paths ("notes/inbox/…") start from.
static std::optional<QString> projectFolder(const QList<BProject>& projects, const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  for (const BProject& p : projects) {
    if (p.id != *id) continue;
    if (p.dir.isEmpty()) return std::nullopt;
    // Cleaning drops a trailing slash, without which fileName() would be empty and
    // "/work/app/notes/" would not be taken back to "/work/app".
    const QString dir = QDir::cleanPath(p.dir);
    // The board names the project's own folder; a record naming the notes
    // folder itself is taken back to the folder that holds it.
    return QFileInfo(dir).fileName() == QLatin1String("notes") ? QFileInfo(dir).path() : dir;
  }
  return std::nullopt;
}

std::optional<QUrl> BoardModel::fileURL(const std::optional<QString>& path, const std::optional<QString>& project) const {
  if (!path || path->isEmpty()) return std::nullopt;
  // With no project named, the path belongs to the selected one.
  const std::optional<QString> id = project ? project : projectId_;
  if (path->startsWith(QLatin1String("file://"))) {
    // A local address is used only when it lies inside the project's folder.
    const QUrl url(*path, QUrl::StrictMode);
    const auto folder = projectFolder(projects_, id);
    if (!url.isValid() || !url.isLocalFile() || !folder) return std::nullopt;
    const QString local = url.toLocalFile();
    // mid(1) takes off the leading slash so the absolute path can pass the relative check. That
    // check must see the raw path, since isInside cleans ".." away before comparing.
    if (!isPlainRelative(local.mid(1)) || !isInside(*folder, local)) return std::nullopt;
    return url;
  }
  QString rel = *path;
  // "notes/inbox/a.png" and "inbox/a.png" therefore lead to the same address.
  if (rel.startsWith(QLatin1String("notes/"))) rel.remove(0, 6);
  if (!isPlainRelative(rel)) return std::nullopt;
  QStringList segments;
  // Encoded one at a time, so the slashes that join them remain separators.
  for (const QString& s : rel.split(QLatin1Char('/'))) segments << encodeSegment(s);
  return deps_.client->url(base(id) + QStringLiteral("/file/") + segments.join(QLatin1Char('/')),
                           {{QStringLiteral("v"), fileVersion(*path, project)}});
}

// Gives a text that changes with the kesp's time or its number of proofs, so the address of its
// pictures changes too. The kesp is found by the digits that open the file name: "0012-shot.png"
// belongs to kesp 12. A name with anything else in its first four characters has no version.
std::optional<QString> BoardModel::fileVersion(const QString& path, const std::optional<QString>& project) const {
  const QString name = path.section(QLatin1Char('/'), -1);
  const QString head = name.left(4);
  if (head.isEmpty()) return std::nullopt;
  for (const QChar c : head)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  const qint64 number = head.toLongLong();
  std::optional<BNote> found;
  if (!project || project == projectId_) {
    // Without a single project on show, the number alone does not settle which kesp is meant.
    if (!isSingleProject()) return std::nullopt;
    found = note(number);
  } else {
    for (const BInbox& entry : inbox_) {
      if (entry.project.id != *project) continue;
      for (const BNote& n : entry.notes) {
        if (n->id == number) {
          found = n;
          break;
        }
      }
      break;
    }
  }
  if (!found || (*found)->time.isEmpty()) return std::nullopt;
  QString digits;
  for (const QChar c : (*found)->time)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  // A time of "10:42" with two proofs gives "1042-2".
  return digits + QLatin1Char('-') + QString::number((*found)->more->proofs.size());
}

std::optional<QString> BoardModel::localFile(const QString& path) const {
  const auto folder = projectFolder(projects_, projectId_);
  if (!folder || !isPlainRelative(path)) return std::nullopt;
  const auto existing = [&](const QString& rel) -> std::optional<QString> {
    const QString full = QDir::cleanPath(*folder + QLatin1Char('/') + rel);
    if (!isInside(*folder, full) || !QFileInfo(full).isFile()) return std::nullopt;
    return full;
  };
  if (auto found = existing(path)) return found;
  // A kesp's files may have moved between inbox and done since the path was recorded, so the other
  // folder is tried before giving up.
  QString other = path;
  if (other.contains(QLatin1String("/inbox/"))) other.replace(QLatin1String("/inbox/"), QLatin1String("/done/"));
  else other.replace(QLatin1String("/done/"), QLatin1String("/inbox/"));
  return existing(other);
}

QList<ZoomSlide> BoardModel::zoomSlides(const BNote& n) const {
  QList<ZoomSlide> slides;
  const auto add = [&](const std::optional<QString>& path, std::optional<QString> badge, const QString& title,
                       const QString& caption) {
    if (!path) return;
    const auto url = fileURL(path);
    if (!url) return;
    // An address already listed is skipped, so the first title given to a picture wins and the
    // order of the add calls matters.
    for (const ZoomSlide& s : slides)
      if (s.url == *url) return;
    slides.append(ZoomSlide{static_cast<int>(slides.size()), *url, std::move(badge), title, caption});
  };
  if (!n->more->frames.isEmpty()) {
    for (qsizetype p = 0; p < n->more->frames.size(); ++p) {
      const BFrame& f = n->more->frames[p];
      const BMoment* moment = nullptr;
      QString word = QStringLiteral("Frame");
      qint64 number = p + 1;
      if (f.moment) {
        word = QStringLiteral("Moment");
        number = *f.moment + 1;
        // An index outside the list leaves moment null: the title still says "Moment", but the
        // words come from the frame itself.
        if (*f.moment >= 0 && *f.moment < n->more->moments.size()) moment = &n->more->moments[*f.moment];
      }
      // Numbers shown count from 1, so moment index 0 reads "Moment 1".
      QString title = QStringLiteral("%1 %2 \u00b7 ").arg(word).arg(number) + talkClock(n.onRecording(f.t));
      if (f.why) {
        const auto why = whyTexts().constFind(*f.why);
        if (why != whyTexts().cend()) title += QStringLiteral(" \u00b7 ") + *why;
      }
      QStringList parts;
      if (moment && !moment->marked.trimmed().isEmpty()) parts << moment->marked.trimmed();
      const QString said = (moment ? moment->said : f.said).trimmed();
      if (!said.isEmpty()) parts << QStringLiteral("\u201c") + said + QStringLiteral("\u201d");
      add(f.shot, QString::number(number), title, parts.join(QStringLiteral(" \u2014 ")));
    }
  } else {
    add(n->more->mediaFrame, std::nullopt, QStringLiteral("Video frame"),
        n->more->media ? QStringLiteral("Video at ") + mediaClock(n->more->media->time)
                       : QStringLiteral("Video frame"));
    add(n->shot, std::nullopt, n->draggedRegion() ? QStringLiteral("Selected region") : QStringLiteral("Pointed at"), n.titleText());
    add(n->more->shotFull, std::nullopt, QStringLiteral("Whole screen"), n.titleText());
    add(n->more->clipSheet, std::nullopt, QStringLiteral("Clip frames"),
        QStringLiteral("Frames captured around this kesp"));
  }
  // Only the latest proof is shown, after the pictures of either branch.
  if (!n->more->proofs.isEmpty() && n->more->proofs.last().shot)
    add(n->more->proofs.last().shot, std::nullopt, QStringLiteral("After fix"), n->more->proofs.last().text);
  return slides;
}

void BoardModel::openZoom(const std::optional<QUrl>& url, const std::optional<BNote>& in) {
  if (!url) return;
  std::optional<BNote> n = in;
  // Without a kesp passed in, the open one supplies the slides.
  if (!n && open_) n = note(*open_);
  if (!n) {
    setZoom(url);
    return;
  }
  const QList<ZoomSlide> slides = zoomSlides(*n);
  qsizetype found = -1;
  for (qsizetype i = 0; i < slides.size(); ++i) {
    if (slides[i].url == *url) {
      found = i;
      break;
    }
  }
  // The picture is not among the kesp's slides, so it is shown alone and any gallery is closed.
  if (found < 0) {
    setZoomGallery(std::nullopt);
    setZoom(url);
    return;
  }
  const ZoomSlide& slide = slides[found];
  // A lone slide still opens as a gallery when it has a caption or badge to show.
  if (slides.size() > 1 || !slide.caption.isEmpty() || slide.badge) {
    setZoom(std::nullopt);
    setZoomGallery(ZoomGallery{slides, static_cast<int>(found)});
    return;
  }
  setZoomGallery(std::nullopt);
  setZoom(url);
}

void BoardModel::stepZoom(int step) {
  if (!zoomGallery_ || zoomGallery_->slides.size() < 2) return;
  ZoomGallery g = *zoomGallery_;
  const int count = static_cast<int>(g.slides.size());
  // Adding count before the second remainder keeps the index from going negative: from 0 of 3, a
  // step of -1 gives (-1 + 3) % 3 = 2, the last slide.
  g.index = ((g.index + step) % count + count) % count;
  setZoomGallery(std::move(g));
}
