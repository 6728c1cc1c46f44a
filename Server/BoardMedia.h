#pragma once

// Pictures and clips: the data URLs kesp bodies carry, the files they become,
// and the content types the file route answers with.

#include "BoardResult.h"

#include <QByteArray>
#include <QString>

struct DataUrl {
  QString mediaType;  // "image/jpeg"
  QByteArray bytes;
};

// Reads "data:<type>/<subtype>[;param=value…];base64,<Base64>". `field` names
// the body field in the error ("image is not a data URL …").
Result<DataUrl> decodeDataUrl(const QString& text, const QString& field);

// The file-name extension for a media type ("jpg" for image/jpeg), "bin" for
// a type without one.
QString extensionForMediaType(const QString& mediaType);

// The content type the board serves a file with, by its extension.
QByteArray contentTypeForFile(const QString& fileName);
