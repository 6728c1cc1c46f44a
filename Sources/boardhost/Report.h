#pragma once

#include "boardclient/API.h"
#include "boardclient/NoteInput.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

// Reports about ostrevin itself: kesps saved into the feedback project, with
// the version line and the last lines of the board log. Main thread only.
namespace KespReport {

using Info = KespReportInfo;

extern const QString kFeedbackProject;
extern const QString kOwnNotesKey;
// Whether this board's feedback project is shared with the sync service, as
// the last attach answered: a report leaves this computer only then. Nothing
// until an attach has answered.
std::optional<bool>& feedbackShared();
// How a service's operator turns reports on, after the sentence that says
// reports stay.
extern const QString kTurnOnReports;

constexpr auto kEnsureTimeout = std::chrono::milliseconds(30000);
constexpr auto kEnsureRetryDelay = std::chrono::milliseconds(2000);
// How much of the log's end is read for its tail.
constexpr qint64 kLogTailBytes = 262144;
// The lines that go with every report.
constexpr int kReportLogLines = 200;

// Makes sure the board has the feedback project: up to `tries` requests, 2 s
// apart after each failure; `done` gets the reply or the last failure.
// `body` may name the folder chosen for a project just joined
// (`cloudProject`, `folder`).
void ensure(int tries, std::function<void(const Result<QJsonObject>&)> done = {}, const QJsonObject& body = {});
// The board-log line for a feedback reply.
QString feedbackLogLine(const QJsonObject& reply);

// "ostrevin <version>, <distribution> <version> (Linux <kernel>), <session> <desktop>".
QString versionLine();
// The same from its parts: the application's version (empty: a dev build),
// the text of os-release, the kernel release and the desktop session's
// type and name (each may be empty).
QString versionLineFrom(const QString& appVersion, const QString& osRelease, const QString& kernel,
                        const QString& sessionType, const QString& desktop);

// The last `n` non-empty lines of the board log, masked; empty when the log cannot be read.
QStringList logTail(int n);
QStringList logTailOf(const QString& path, int n, const QString& home);
// A log line as a report carries it: the home folder as "~", and tokens,
// invite codes, passwords and e-mail addresses masked.
QString maskLogLine(const QString& line, const QString& home);
// Said beside a report's log lines.
extern const QString kMaskedNote;

// ostrevin's own windows, read through Qt. (The menu kesps read the open
// menus' items from Qt's menus themselves.) The front window of ostrevin that counts (visible, no panel, larger than
// 80 points each way, not transparent, not parked far off screen), and the
// one under the mouse (else the front one).
QWidget* frontWindow();
QWidget* windowUnderMouse();

// A picture of the display under a point (or the first display) and that
// display's frame; (nothing, empty) on failure. `done` runs once, later, on
// the main thread.
void captureScreen(QPointF point, std::function<void(std::optional<QImage>, QRectF)> done);

// Whether reports can be made: signed in to sync, with the feedback project in the list.
bool onKesp(const std::vector<Project>& projects, bool signedIn);
// Remembers the project chosen for a kesp about ostrevin itself (the
// feedback project forgets it).
void rememberOwnNotes(const QString& id);
// The project remembered for kesps about ostrevin itself, when one is.
std::optional<QString> ownNotesProject();

}  // namespace KespReport
