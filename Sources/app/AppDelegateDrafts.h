#pragma once

#include "boardclient/APIResult.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>

class AppDelegate;

// Kesps the board did not take, offered again in the toast slot one at a
// time, oldest first: "Send again" posts the kept body as it was; "Drop"
// forgets it.
namespace KespDraftOffer {

using Post = std::function<void(const QString& path, const QJsonObject& body,
                                std::function<void(Result<QJsonObject>)> done)>;

// A kept kesp carries its pictures and may carry a clip: it gets the slow post's time.
constexpr auto kResendTimeout = std::chrono::milliseconds(30000);
extern const QString kNotSentAgain;
extern const QString kStillKept;
extern const QString kNoLongerKept;

// Shows the offer of the oldest kesp kept in `folder`, unless none is kept
// or an offer is already shown. `post` sends (the board client when unset).
void offer(AppDelegate& delegate, const QString& folder, Post post = {});

}  // namespace KespDraftOffer
