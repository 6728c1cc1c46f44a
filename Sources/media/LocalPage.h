#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A page's HTML, from a file or a server on this computer, read up to this size.
inline constexpr qint64 kLocalHtmlLimit = 2'000'000;

// A plain HTTP GET of a page on this computer, bounded in time and size; the
// body only when the answer is HTML. Blocking; any thread. Over the network
// toolkit, so it lives in the network module (capture/APISend.h says why).
std::optional<QString> fetchLocalHtml(const QUrl& page);
