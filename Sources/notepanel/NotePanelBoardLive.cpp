// The one place of the note panel that talks to the board client.
#include "notepanel/NotePanelBoard.h"

namespace {

const QString kAddProjectPath = QStringLiteral("/__notes/projects/add");

class NotePanelBoardLive final : public NotePanelBoard {
 public:
  void recentNotes(const QString& project, std::function<void(Result<std::vector<RecentNote>>)> done) override {
    API::recentNotes(project, std::move(done));
  }
  void setTags(const QString& project, const QStringList& tags,
               std::function<void(Result<QStringList>)> done) override {
    API::setTags(project, tags, std::move(done));
  }
  void addProject(const QJsonObject& body, std::function<void(Result<QJsonObject>)> done) override {
    // Adding a folder may scan it first, so it gets the long post bound.
    API::call(kAddProjectPath, {}, body, API::kPostTimeoutFloor, std::move(done));
  }
};

}  // namespace

std::shared_ptr<NotePanelBoard> liveNotePanelBoard() {
  static const auto live = std::make_shared<NotePanelBoardLive>();
  return live;
}
