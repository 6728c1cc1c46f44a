#pragma once

#include "kesp/ContextExtras.h"
#include "kesp/Picked.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class Snap;

// The video steps of the kesp body: the video's name and moment, its exact
// frame and its media object; then the clip, from the video's own file when
// the grab has one, else from the Replay clip.
namespace NoteMedia {

// `firstArea` is the body's first "area"; the video names the area only when
// nothing else has.
void addMedia(QJsonObject& body, const Snap& snap, const QString& firstArea, bool contextOn, bool shotOn);
// Adds "clip" (and "clipSheet") from the grab's clip, or from `replay`.
void addClip(QJsonObject& body, const Snap& snap, const Picked& pick, const std::optional<ReplayClip>& replay,
             bool shotOn);

}  // namespace NoteMedia
