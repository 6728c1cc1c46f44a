#pragma once

#include "kesp/ContextAX.h"
#include "media/MediaInfo.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

// Which video lies under the pointer and at which moment: the board's own
// player when given (`ownMedia`), else the pointed browser's page or the
// desktop player that the pointed process runs; completed from the local
// file (frame rate, frame number, length) when there is one. `windowTitle`
// is the pointed window's, which tells a browser's shown page. Blocking and
// bounded; runs on the snapshot's look-up queue. `devToolsPortMissing` as
// `browserMedia` tells it; false for anything but a Chromium page.
std::optional<MediaInfo> mediaLookup(const QString& bundleId, std::int32_t pid, const AXElement& axApp, QPointF mouse,
                                     const std::optional<QString>& page, const std::optional<MediaInfo>& ownMedia,
                                     const QString& windowTitle = {}, bool* devToolsPortMissing = nullptr);

// The record completed from its file's facts: the file's frame rate, its
// length when the source had none, and the frame shown at the time.
MediaInfo withFileFacts(MediaInfo media, const MediaFileFacts& facts);
