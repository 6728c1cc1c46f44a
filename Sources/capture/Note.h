#pragma once

#include "kesp/ContextExtras.h"
#include "boardclient/NoteInput.h"
#include "kesp/Picked.h"
#include "kesp/Pictures.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Snap;

// The one writer of a kesp's JSON body, from the snapshot, the pick, what the
// note panel handed over and the optional Replay clip. Never fails: what
// cannot be made is left out. Reads the snapshot and the pick, changes neither.
QJsonObject noteBody(const Snap& snap, const Picked& pick, const NoteInput& input,
                     const std::optional<ReplayClip>& clip);

// The slide-deck step of `noteBody`: a copy of the deck completed from the
// screenshot and the pick names the slide in `area` (while `area` is still
// `firstArea`) and, with the context on, fills the context's "deck".
void addDeck(QJsonObject& body, const DeckInfo& deck, const Snap& snap, const Picked& pick, const QString& firstArea,
             bool contextOn);
