/*
 * Turns a JSON object into a typed scene report and back. Decoding reads the plain keys first,
 * then the viewport, then the two lists of layers, and stops at the first key that breaks the
 * form, so the error text tells of one fault. The helpers share the caller's `error` pointer: the
 * one that finds the fault writes the text, and those above it only pass the failure up. A path
 * prefix goes down with each nested object so that the text can name the exact key.
 */
#include "records/FigmaWire.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Reads one key of `o` into `out`; false when the key holds another JSON type.
// Absent and null leave `out` empty.
struct FigmaWireReader {
  // Held by reference, so the object must outlive the reader; each reader here lives no longer
  // than the call that was handed the object.
  const QJsonObject& o;
  // Path put before the key in an error text, with its closing dot: "viewport." and "width" give
  // "viewport.width must be a number". Empty for keys of the report itself.
  QString where;
  QString* error;

  // Answers false whether or not a text was wanted, so a reader can report and give up in one
  // return statement.
  bool fail(const QString& key, const QString& what) const {
    if (error) *error = QStringLiteral("%1%2 must be %3").arg(where, key, what);
    return false;
  }
  static bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

  bool text(const QString& key, std::optional<QString>& out) const {
    const QJsonValue v = o.value(key);
    if (absent(v)) return true;
    if (!v.isString()) return fail(key, QStringLiteral("a string"));
    out = v.toString();
    return true;
  }
  bool flag(const QString& key, std::optional<bool>& out) const {
    const QJsonValue v = o.value(key);
    if (absent(v)) return true;
    if (!v.isBool()) return fail(key, QStringLiteral("true or false"));
    out = v.toBool();
    return true;
  }
  bool number(const QString& key, std::optional<double>& out) const {
    const QJsonValue v = o.value(key);
    if (absent(v)) return true;
    // Infinity and NaN count as no number, which also keeps them from the whole-number test and
    // the cast in `whole`.
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return fail(key, QStringLiteral("a number"));
    out = v.toDouble();
    return true;
  }
  // Reads through `number`, then takes 3.0 as 3 and refuses 2.5. The type error of `number` stands
  // as it is, so a text under the key is reported as not being "a number".
  bool whole(const QString& key, std::optional<qint64>& out) const {
    std::optional<double> d;
    if (!number(key, d)) return false;
    if (!d) return true;
    // Beyond 2^53 a double no longer holds every whole number exactly.
    if (std::trunc(*d) != *d || std::fabs(*d) > 9007199254740992.0) return fail(key, QStringLiteral("a whole number"));
    // Within 2^53 either way the value fits a qint64; without the check above, a cast from beyond
    // its range would be undefined.
    out = static_cast<qint64>(*d);
    return true;
  }
  // The optional in between tells a missing key ("id must be present") from one of the wrong type
  // ("id must be a string"). An empty string counts as present, and `out` is left alone on
  // failure.
  bool requiredText(const QString& key, QString& out) const {
    std::optional<QString> t;
    if (!text(key, t)) return false;
    if (!t) return fail(key, QStringLiteral("present"));
    out = *t;
    return true;
  }
  bool requiredNumber(const QString& key, double& out) const {
    std::optional<double> d;
    if (!number(key, d)) return false;
    if (!d) return fail(key, QStringLiteral("present"));
    out = *d;
    return true;
  }
};

std::optional<FigmaWireRect> figmaWireRect(const QJsonObject& o, const QString& where, QString* error) {
  const FigmaWireReader r{o, where, error};
  FigmaWireRect rect;
  // The chain stops at the first failure, so a later key cannot write over its error text.
  if (!r.requiredNumber(QStringLiteral("x"), rect.x) || !r.requiredNumber(QStringLiteral("y"), rect.y) ||
      !r.requiredNumber(QStringLiteral("width"), rect.width) || !r.requiredNumber(QStringLiteral("height"), rect.height))
    return std::nullopt;
  return rect;
}

// Only `parent` and `depth` may be missing. A parent's id is taken as it stands, without looking
// for that layer in the list.
std::optional<FigmaWireNode> figmaWireNode(const QJsonObject& o, const QString& where, QString* error) {
  const FigmaWireReader r{o, where, error};
  FigmaWireNode n;
  if (!r.requiredText(QStringLiteral("id"), n.id) || !r.requiredText(QStringLiteral("name"), n.name) ||
      !r.requiredText(QStringLiteral("type"), n.type) || !r.text(QStringLiteral("parent"), n.parent) ||
      !r.requiredNumber(QStringLiteral("x"), n.x) || !r.requiredNumber(QStringLiteral("y"), n.y) ||
      !r.requiredNumber(QStringLiteral("width"), n.width) ||
      !r.requiredNumber(QStringLiteral("height"), n.height) || !r.whole(QStringLiteral("depth"), n.depth))
    return std::nullopt;
  return n;
}

// An absent key leaves `out` empty while `[]` gives an empty list, a difference toJson keeps.
// `out` is set only once every layer has been read, so a failure never leaves part of a list in
// it.
bool figmaWireNodes(const QJsonObject& o, const QString& key, std::optional<QList<FigmaWireNode>>& out,
                    QString* error) {
  const QJsonValue v = o.value(key);
  if (FigmaWireReader::absent(v)) return true;
  if (!v.isArray()) return FigmaWireReader{o, {}, error}.fail(key, QStringLiteral("an array of layers"));
  QList<FigmaWireNode> list;
  const QJsonArray array = v.toArray();
  list.reserve(array.size());
  for (qsizetype i = 0; i < array.size(); ++i) {
    // For the third layer under "nodes" this is "nodes[2].", and a bad width there reads
    // "nodes[2].width must be a number".
    const QString where = QStringLiteral("%1[%2].").arg(key).arg(i);
    if (!array.at(i).isObject()) {
      // Here the element itself is at fault, so the path ends without a dot or a key.
      if (error) *error = QStringLiteral("%1[%2] must be a layer object").arg(key).arg(i);
      return false;
    }
    auto node = figmaWireNode(array.at(i).toObject(), where, error);
    if (!node) return false;
    list.append(std::move(*node));
  }
  out = std::move(list);
  return true;
}

QJsonObject figmaWireNodeJson(const FigmaWireNode& n) {
  QJsonObject o{{QStringLiteral("id"), n.id},       {QStringLiteral("name"), n.name},
                {QStringLiteral("type"), n.type},   {QStringLiteral("x"), n.x},
                {QStringLiteral("y"), n.y},         {QStringLiteral("width"), n.width},
                {QStringLiteral("height"), n.height}};
  if (n.parent) o.insert(QStringLiteral("parent"), *n.parent);
  // A depth that came through `whole` is within 2^53, so the double holds it exactly.
  if (n.depth) o.insert(QStringLiteral("depth"), static_cast<double>(*n.depth));
  return o;
}

QJsonArray figmaWireNodesJson(const QList<FigmaWireNode>& nodes) {
  QJsonArray a;
  for (const FigmaWireNode& n : nodes) a.append(figmaWireNodeJson(n));
  return a;
}

}  // namespace

std::optional<FigmaWire> FigmaWire::decode(const QJsonObject& object, QString* error) {
  const FigmaWireReader r{object, {}, error};
  FigmaWire w;
  if (!r.flag(QStringLiteral("ok"), w.ok) || !r.flag(QStringLiteral("stale"), w.stale) ||
      !r.text(QStringLiteral("fileKey"), w.fileKey) || !r.text(QStringLiteral("fileName"), w.fileName) ||
      !r.text(QStringLiteral("pageName"), w.pageName) || !r.number(QStringLiteral("zoom"), w.zoom))
    return std::nullopt;
  const QJsonValue viewport = object.value(QStringLiteral("viewport"));
  // An empty object is not an absent viewport: it fails with "viewport.x must be present".
  if (!FigmaWireReader::absent(viewport)) {
    if (!viewport.isObject()) {
      // Called for its text alone: this function answers with an optional, so the false it returns
      // has no use here.
      r.fail(QStringLiteral("viewport"), QStringLiteral("an object"));
      return std::nullopt;
    }
    w.viewport = figmaWireRect(viewport.toObject(), QStringLiteral("viewport."), error);
    if (!w.viewport) return std::nullopt;
  }
  if (!figmaWireNodes(object, QStringLiteral("selection"), w.selection, error) ||
      !figmaWireNodes(object, QStringLiteral("nodes"), w.nodes, error))
    return std::nullopt;
  return w;
}

// A list that is set but empty is still written, as `[]`. The order of the inserts does not
// matter, as QJsonObject keeps its keys sorted.
QJsonObject FigmaWire::toJson() const {
  QJsonObject o;
  if (ok) o.insert(QStringLiteral("ok"), *ok);
  if (stale) o.insert(QStringLiteral("stale"), *stale);
  if (fileKey) o.insert(QStringLiteral("fileKey"), *fileKey);
  if (fileName) o.insert(QStringLiteral("fileName"), *fileName);
  if (pageName) o.insert(QStringLiteral("pageName"), *pageName);
  if (viewport)
    o.insert(QStringLiteral("viewport"), QJsonObject{{QStringLiteral("x"), viewport->x},
                                                     {QStringLiteral("y"), viewport->y},
                                                     {QStringLiteral("width"), viewport->width},
                                                     {QStringLiteral("height"), viewport->height}});
  if (zoom) o.insert(QStringLiteral("zoom"), *zoom);
  if (selection) o.insert(QStringLiteral("selection"), figmaWireNodesJson(*selection));
  if (nodes) o.insert(QStringLiteral("nodes"), figmaWireNodesJson(*nodes));
  return o;
}
