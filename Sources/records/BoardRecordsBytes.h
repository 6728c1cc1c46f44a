#pragma once

// A kesp read straight from its JSON bytes, without a JSON tree: a list of
// ten thousand kesps spent most of its read building one tree per kesp and
// looking its fields up again. It reads what `BNote::parseInto` reads from
// the same bytes made a JSON object, field for field; the rarer forms (a
// talk's parts, a device's context, numbers and escapes outside the plain
// ones) it leaves to that reader.

#include "records/BoardRecords.h"

#include <QByteArrayView>

#include <optional>

enum class KespBytesRead {
  kesp,     // `n` holds the kesp's fields
  notKesp,  // a well-formed object without a numeric `id`
  unsure,   // malformed, or a form left to the JSON reader; `n` is spoilt
};

// Reads the one JSON object `json` holds into `n`, fields as default-made.
KespBytesRead readKespBytes(QByteArrayView json, const std::optional<QString>& me, BNoteFields& n);
