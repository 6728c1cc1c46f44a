#pragma once

// A kesp made on the test desktop as a person makes one: the program's own
// pointing overlay (the overlay probe, a program of its own that draws on
// the X server) opens over the window under the pointer with the look-ups a
// tap starts, and a click picks the point. What the kesp then carries of the
// video and the slide deck comes back. Needs OSTREVIN_OVERLAY_PROBE.

#include "support/X11Session.h"

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace testx11 {

struct OverlayKesp {
  QJsonObject pick;   // the overlay's pick
  QJsonObject media;  // the kesp's context "media", empty without a video
  QJsonObject deck;   // the kesp's context "deck", empty without a deck
  QString chip;       // the video's moment shown over the overlay, when it was awaited
  QImage picture;     // the snapshot's picture, as the kesp's screenshot
  QRectF pictureFrame;
  QImage mediaFrame;  // the video's frame the kesp carries
  QImage clipSheet;   // the frame sheet of the kesp's clip
};

// Points at `at`, opens the overlay there as a tap does, with
// `videoMoment` waits until it shows the video's moment, clicks, and waits
// for the kesp's context. Nothing, with `error` saying where it stopped,
// when a step did not answer within `limit`.
inline std::optional<OverlayKesp> kespThroughOverlay(const Session& session, QPointF at, const QString& folder,
                                                     QString* error, bool videoMoment = false,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto fail = [&](const QString& why) -> std::optional<OverlayKesp> {
    if (error) *error = why;
    return std::nullopt;
  };
  const QString x = QString::number(qRound(at.x())), y = QString::number(qRound(at.y()));
  if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), x, y}))
    return fail(QStringLiteral("the pointer did not move"));
  Child probe(QStringLiteral(OSTREVIN_OVERLAY_PROBE), {folder},
              session.environment() + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
              folder + QStringLiteral("/probe.log"));
  if (!probe.readLine(limit).startsWith("ready")) return fail(QStringLiteral("the probe did not start"));
  probe.write("kesp\n");
  for (QByteArray l = probe.readLine(limit).trimmed(); l != "opened"; l = probe.readLine(limit).trimmed())
    if (l.isEmpty()) return fail(QStringLiteral("the overlay did not open"));
  OverlayKesp k;
  if (videoMoment) {
    // A person sees the moment over the overlay before picking.
    const bool shown = waitUntil(
        [&] {
          probe.write("chip\n");
          QByteArray l = probe.readLine(limit).trimmed();
          while (!l.isEmpty() && !l.startsWith("chip ")) l = probe.readLine(limit).trimmed();
          if (l.isEmpty() || l == "chip none") return false;
          k.chip = QString::fromUtf8(l.mid(5));
          return true;
        },
        limit);
    if (!shown) return fail(QStringLiteral("no video moment showed over the overlay"));
  }
  if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}))
    return fail(QStringLiteral("the click failed"));
  for (QByteArray l = probe.readLine(limit).trimmed(); l != "context told"; l = probe.readLine(limit).trimmed()) {
    if (l.isEmpty()) return fail(QStringLiteral("the kesp's context did not come"));
    const qsizetype space = l.indexOf(' ');
    const QByteArray word = l.left(space), rest = space < 0 ? QByteArray() : l.mid(space + 1);
    if (word == "picked") {
      if (rest == "none") return fail(QStringLiteral("nothing was picked"));
      k.pick = QJsonDocument::fromJson(rest).object();
    } else if (word == "media") {
      k.media = QJsonDocument::fromJson(rest).object();
    } else if (word == "deck") {
      k.deck = QJsonDocument::fromJson(rest).object();
    } else if (word == "picture") {
      k.picture = QImage(QString::fromUtf8(rest)).convertToFormat(QImage::Format_RGB32);
    } else if (word == "marks") {
      const QList<QByteArray> n = rest.split(' ');
      if (n.size() == 5) k.pictureFrame = QRectF(n[1].toDouble(), n[2].toDouble(), n[3].toDouble(), n[4].toDouble());
    } else if (word == "mediaFrame") {
      k.mediaFrame = QImage(QString::fromUtf8(rest)).convertToFormat(QImage::Format_RGB32);
    } else if (word == "clipSheet") {
      k.clipSheet = QImage(QString::fromUtf8(rest)).convertToFormat(QImage::Format_RGB32);
    }
  }
  probe.write("quit\n");
  return k;
}

}  // namespace testx11
