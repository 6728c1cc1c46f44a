#pragma once

// The design tool's live scene as its plug-in reports it and the board relays
// it at GET /vesk/figma-scene. Decoding is strict: a key of the wrong JSON type
// anywhere, or a required key missing (or null) in the viewport or in any
// layer, makes the whole report unusable. Keys not named here are ignored; a
// key that is null counts as absent. The board program and the application
// read the same form with this one reader.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct FigmaWireRect {
  double x = 0;  // left edge, canvas units
  double y = 0;  // top edge
  double width = 0;
  double height = 0;
};

struct FigmaWireNode {
  QString id;
  QString name;
  QString type;
  std::optional<QString> parent;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<qint64> depth;
};

struct FigmaWire {
  std::optional<bool> ok;
  std::optional<bool> stale;
  std::optional<QString> fileKey;
  std::optional<QString> fileName;
  std::optional<QString> pageName;
  std::optional<FigmaWireRect> viewport;
  std::optional<double> zoom;
  std::optional<QList<FigmaWireNode>> selection;
  std::optional<QList<FigmaWireNode>> nodes;

  // Nothing when the object breaks the form; `error` (when given) then says
  // where, in words fit for a reply.
  static std::optional<FigmaWire> decode(const QJsonObject& object, QString* error = nullptr);
  // The report in the same form, with only the keys that are present.
  QJsonObject toJson() const;
};
