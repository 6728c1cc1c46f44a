#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The one way ostrevin writes a file: a private temporary file in the same
// folder, written, flushed to disk, then renamed over the target, and the
// folder flushed too. A crash leaves either the old or the new file, never a
// half-written one. `mode` is applied to the temporary file before the rename.
// Returns false and fills `error` (when given) when any step fails; the target
// is then unchanged.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         unsigned mode = 0644);

}  // namespace platform
