#pragma once

// The board's requests, one group per file, all behind one router. A new
// group is a file with its own add…Routes function, called from
// addBoardRoutes (Routes.cpp).

#include "Board.h"
#include "BoardRouter.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

void addBoardRoutes(BoardRouter& router, Board& board);

// Projects: the list with guessing, remember, add, remove, tags.
void addProjectRoutes(BoardRouter& router, Board& board);
// Kesps: posting one (or attaching a capture to one), and the list.
void addKespRoutes(BoardRouter& router, Board& board);
// The event stream.
void addEventRoutes(BoardRouter& router, Board& board);
// Pictures and clips under a project's notes folder.
void addFileRoutes(BoardRouter& router, Board& board);
// Changes of kesps: status, comment, edit, delete, detach, approve, dismiss,
// move, and an agent's proof.
void addActionRoutes(BoardRouter& router, Board& board);
// The export of kesps as text for agents.
void addExportRoutes(BoardRouter& router, Board& board);
// The sync state and settings of shared projects, and sync now.
void addSyncRoutes(BoardRouter& router, Board& board);
// Saved views, the usage switch, the statistics page, storage and pruning.
void addBoardWideRoutes(BoardRouter& router, Board& board);
// The design tool's live scene, relayed from its plug-in.
void addFigmaRoutes(BoardRouter& router, Board& board);

// Helpers shared by the groups.
namespace routes {

// The project named by the {project} part of the path, in either form of
// its id or by an older id.
Result<std::shared_ptr<ProjectState>> projectOf(Board& board, const BoardRequest& request);
// A project id as a client may send it: no "/", no "..", no control characters.
std::optional<BoardError> checkProjectId(const QString& id);
// Whether a text holds a control character (a line break, a tab, NUL…),
// which a name shown on one line may not.
bool hasControlCharacter(const QString& text);

// Body fields. A missing optional field is nothing; a field of another type
// is an error that names it.
Result<QString> requiredText(const QJsonObject& body, const QString& key);
Result<std::optional<QString>> optionalText(const QJsonObject& body, const QString& key);
Result<QStringList> textList(const QJsonObject& body, const QString& key);
Result<qint64> kespNumber(const QJsonObject& body, const QString& key);
Result<QList<qint64>> kespNumbers(const QJsonObject& body, const QString& key);
// The save id a post may carry (`saveId`): a short text of plain characters
// the poster made for this one change, so that the change sent again after
// its answer was lost is made once.
Result<std::optional<QString>> saveId(const QJsonObject& body);

// One entry of a kesp's activity: who acted, their words, what happened, and
// the status it moved to when it moved.
QJsonObject activity(const QJsonObject& by, const QString& text, const QString& event, const QString& status = {});

}  // namespace routes
