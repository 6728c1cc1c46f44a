#include "BoardMedia.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <array>

namespace {

constexpr int kBad = -1;

const std::array<signed char, 128>& base64Table() {
  static const std::array<signed char, 128> table = [] {
    std::array<signed char, 128> t{};
    t.fill(kBad);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  return table;
}

// Decodes Base64 straight from the UTF-16 text of the JSON value, without a
// second copy of a clip that may be tens of megabytes. Padding is optional;
// any other character is an error.
std::optional<QByteArray> decodeBase64(QStringView text) {
  qsizetype len = text.size();
  while (len > 0 && text.at(len - 1) == QLatin1Char('=')) --len;
  if (text.size() - len > 2 || len % 4 == 1) return std::nullopt;
  if (len != text.size() && text.size() % 4 != 0) return std::nullopt;
  const auto& table = base64Table();
  const auto value = [&](char16_t c) -> int { return c < 128 ? table[c] : kBad; };
  QByteArray out;
  out.resize(len / 4 * 3 + (len % 4 == 0 ? 0 : len % 4 - 1));
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const char16_t* src = reinterpret_cast<const char16_t*>(text.data());
  const qsizetype whole = len / 4 * 4;
  // Four characters make three bytes; a negative value marks a bad character.
  for (qsizetype i = 0; i < whole; i += 4) {
    const int a = value(src[i]), b = value(src[i + 1]), c = value(src[i + 2]), d = value(src[i + 3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    dst[0] = static_cast<unsigned char>(n >> 16);
    dst[1] = static_cast<unsigned char>(n >> 8);
    dst[2] = static_cast<unsigned char>(n);
    dst += 3;
  }
  const qsizetype rest = len - whole;
  if (rest >= 2) {
    const int a = value(src[whole]), b = value(src[whole + 1]), c = rest == 3 ? value(src[whole + 2]) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    *dst++ = static_cast<unsigned char>(n >> 16);
    if (rest == 3) *dst++ = static_cast<unsigned char>(n >> 8);
  }
  return out;
}

}  // namespace

Result<DataUrl> decodeDataUrl(const QString& text, const QString& field) {
  static const QRegularExpression head(
      QStringLiteral(R"(^data:([A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*)((?:;[^;,]*)*);base64,)"));
  const auto m = head.match(QStringView(text).left(256));
  if (!m.hasMatch()) return badRequest(QStringLiteral("%1 is not a data URL with Base64 data").arg(field));
  const qsizetype start = m.capturedEnd(0);
  auto bytes = decodeBase64(QStringView(text).mid(start));
  if (!bytes) return badRequest(QStringLiteral("%1 holds Base64 data that does not decode").arg(field));
  if (bytes->isEmpty()) return badRequest(QStringLiteral("%1 is an empty data URL").arg(field));
  return DataUrl{m.captured(1).toLower(), std::move(*bytes)};
}

QString extensionForMediaType(const QString& mediaType) {
  static const QHash<QString, QString> map = {
      {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},  {QStringLiteral("image/jpg"), QStringLiteral("jpg")},
      {QStringLiteral("image/png"), QStringLiteral("png")},   {QStringLiteral("image/gif"), QStringLiteral("gif")},
      {QStringLiteral("image/webp"), QStringLiteral("webp")}, {QStringLiteral("image/heic"), QStringLiteral("heic")},
      {QStringLiteral("image/tiff"), QStringLiteral("tiff")}, {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
      {QStringLiteral("video/quicktime"), QStringLiteral("mov")}, {QStringLiteral("video/webm"), QStringLiteral("webm")},
      {QStringLiteral("audio/mp4"), QStringLiteral("m4a")},   {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
      {QStringLiteral("audio/wav"), QStringLiteral("wav")},   {QStringLiteral("application/json"), QStringLiteral("json")},
      {QStringLiteral("text/plain"), QStringLiteral("txt")},
  };
  return map.value(mediaType, QStringLiteral("bin"));
}

QByteArray contentTypeForFile(const QString& fileName) {
  static const QHash<QString, QByteArray> map = {
      {QStringLiteral("jpg"), "image/jpeg"},  {QStringLiteral("jpeg"), "image/jpeg"},
      {QStringLiteral("png"), "image/png"},   {QStringLiteral("gif"), "image/gif"},
      {QStringLiteral("webp"), "image/webp"}, {QStringLiteral("heic"), "image/heic"},
      {QStringLiteral("tiff"), "image/tiff"}, {QStringLiteral("mp4"), "video/mp4"},
      {QStringLiteral("mov"), "video/quicktime"}, {QStringLiteral("webm"), "video/webm"},
      {QStringLiteral("m4a"), "audio/mp4"},   {QStringLiteral("mp3"), "audio/mpeg"},
      {QStringLiteral("wav"), "audio/wav"},   {QStringLiteral("json"), "application/json"},
      {QStringLiteral("md"), "text/plain; charset=utf-8"}, {QStringLiteral("txt"), "text/plain; charset=utf-8"},
  };
  return map.value(QFileInfo(fileName).suffix().toLower(), "application/octet-stream");
}
