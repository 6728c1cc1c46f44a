#pragma once

// Pictures and clips: the data URLs kesp bodies carry, the files they become,
// and the content types the file route answers with.

#include "BoardResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct DataUrl {
  QString mediaType;  // "image/jpeg"
  QByteArray bytes;
  // Set when `bytes` lie in a reused buffer (reusableBuffer): it holds them.
  std::shared_ptr<const char> storage;
};

// Memory for a large body or a picture decoded from one, used again from
// one save to the next: touching fresh memory (a fault for every page) costs
// more than filling it. A buffer of at least `size` bytes, not cleared; it is
// kept for the next one when its last holder lets go, up to a bound.
std::shared_ptr<char> reusableBuffer(qsizetype size);
// Gives the kept buffers back to the system when none was asked for since
// the last call; true when any was given back. The board calls it every
// little while, so that what a burst of large bodies left goes once the
// burst is over.
bool releaseIdleBuffers();

// Reads "data:<type>/<subtype>[;param=value…];base64,<Base64>". `field` names
// the body field in the error ("image is not a data URL …").
Result<DataUrl> decodeDataUrl(const QString& text, const QString& field);
// The same, from the text's bytes as a JSON body held them (ASCII), into a
// reused buffer.
Result<DataUrl> decodeDataUrlBytes(QByteArrayView text, const QString& field);

// The long data URLs of a JSON body, left in the body's bytes: the parsed
// body holds a short stand-in text for each, so that a picture of megabytes
// is neither copied into the parsed document nor turned into UTF-16 text,
// and is decoded once, straight from the bytes that came.
//
// A data URL that becomes a file is decoded where its text lies (decode):
// the body's bytes already hold it, and a picture then needs no memory of its
// own. Its text is gone from then on. One thread at a time reads a body.
class BodyDataUrls {
 public:
  // The data URL's text when `value` is a stand-in of this body whose text
  // is still there (not decoded).
  std::optional<QByteArrayView> text(const QJsonValue& value) const;
  // `value` with every stand-in in it put back as the text it stands for,
  // so it is the value the body held (a decoded one stays a stand-in).
  QJsonValue restored(const QJsonValue& value) const;
  QJsonObject restored(const QJsonObject& object) const;
  // The data URL `value` stands in for, decoded in place of its text (as
  // decodeDataUrlBytes reads it); asked again, the same. Nothing when
  // `value` is no stand-in of this body.
  std::optional<Result<DataUrl>> decode(const QJsonValue& value, const QString& field) const;

 private:
  friend struct JsonBody;
  std::optional<qsizetype> spanOf(const QJsonValue& value) const;
  // Where the bytes may be written: storage_, made from bytes_ on first use
  // when the body's bytes came without it.
  char* writable() const;

  mutable QByteArray bytes_;
  mutable std::shared_ptr<char> storage_;
  QString prefix_;
  QList<std::pair<qsizetype, qsizetype>> spans_;  // offset and length in bytes_
  // Per span: what its decoding gave, once decoded.
  mutable std::vector<std::optional<Result<DataUrl>>> decoded_;
};

struct JsonBody {
  // No object of a body the board takes holds more keys than this; a body
  // with one is refused while it is read, before a document is made of it.
  static constexpr qsizetype kMaxObjectKeys = 10000;

  QJsonDocument document;
  std::shared_ptr<const BodyDataUrls> dataUrls;  // null when the body held no long data URL
  // Why the body was refused unread (too many keys); empty when it was read.
  QString refused;

  // Parses `bytes` as JSON as QJsonDocument::fromJson does, with the same
  // errors (at the same byte), leaving its long data URLs in `bytes`, which
  // the result shares (with `storage`, when that holds them: the bytes are
  // then the result's to decode in place, see BodyDataUrls).
  static JsonBody parse(const QByteArray& bytes, QJsonParseError* error, std::shared_ptr<char> storage = {});
};

// The file-name extension for a media type ("jpg" for image/jpeg), "bin" for
// a type without one.
QString extensionForMediaType(const QString& mediaType);

// The content type the board serves a file with, by its extension.
QByteArray contentTypeForFile(const QString& fileName);
