/*
 * Answers the events route with an event-stream reply that points at the board's shared events.
 */
#include "Routes.h"

void addEventRoutes(BoardRouter& router, Board& board) {
  router.get(QStringLiteral("/__notes/events"), [&board](const BoardRequest&) {
    BoardReply reply;
    reply.contentType = "text/event-stream";
    reply.stream = &board.events;
    return reply;
  });
}
