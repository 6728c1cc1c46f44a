#pragma once

// The video that a desktop player shows, read from the player itself over
// its scripting interface (MPRIS on the session bus: VLC, mpv with its MPRIS
// plug-in, GNOME Videos and any other player that speaks it), and the small
// Accessibility readers that the browser look-up shares.

#include "kesp/ContextAX.h"
#include "media/MediaInfo.h"

#include <cstdint>
#include <optional>

// VLC tells the time it last published (a few times a second, less often on
// a crowded machine), which its paused picture may have passed, or, when its
// pictures came late, not yet reached: they were seen 0.4 s apart either way.
// Its time is treated as a slider's coarse one, so the grab matches the frame
// on screen among the frames that far each way.
constexpr double kVlcTimeStep = 0.5;

// The video that the player running as process `pid` shows, with its
// position, length and play state; nothing when the process offers no
// player on the bus, the gate says no, or the player does not answer. A
// process with no player on the bus is read through Accessibility: the
// slider of its window spanning a video file it has open and names in the
// window title.
std::optional<MediaInfo> playerMedia(std::int32_t pid);

// The attribute as a number, when it is one.
std::optional<double> axDouble(const AXElement& element, const QString& attribute);
// The attribute as text: a text unchanged, an address as its full text.
std::optional<QString> axURLString(const AXElement& element, const QString& attribute);
// The path of a file address ("file:///a/b.mp4" gives "/a/b.mp4"); a bare
// path without a scheme gives nothing.
std::optional<QString> filePath(const std::optional<QString>& text);
