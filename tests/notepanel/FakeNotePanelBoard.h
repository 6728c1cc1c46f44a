#pragma once

// A scripted board for the note panel: it keeps every request and answers
// only when the test says, in the order the test chooses.

#include "notepanel/NotePanelBoard.h"

#include <utility>
#include <vector>

namespace notepaneltest {

struct FakeNotePanelBoard : NotePanelBoard {
  template <typename T>
  struct Asked {
    QString project;
    QStringList tags;   // for a tag list
    QJsonObject body;   // for a new project
    std::function<void(Result<T>)> done;
  };

  void recentNotes(const QString& project, std::function<void(Result<std::vector<RecentNote>>)> done) override {
    recent.push_back({project, {}, {}, std::move(done)});
  }
  void setTags(const QString& project, const QStringList& list, std::function<void(Result<QStringList>)> done) override {
    tags.push_back({project, list, {}, std::move(done)});
  }
  void addProject(const QJsonObject& body, std::function<void(Result<QJsonObject>)> done) override {
    added.push_back({{}, {}, body, std::move(done)});
  }

  // Answers the oldest request still open of a kind.
  template <typename T>
  static void answer(std::vector<Asked<T>>& asked, std::size_t& answered, Result<T> reply) {
    auto done = std::move(asked.at(answered++).done);
    done(std::move(reply));
  }
  void answerTags(Result<QStringList> reply) { answer(tags, tagsAnswered, std::move(reply)); }
  void answerAdd(Result<QJsonObject> reply) { answer(added, addedAnswered, std::move(reply)); }
  void answerRecent(Result<std::vector<RecentNote>> reply) { answer(recent, recentAnswered, std::move(reply)); }

  std::vector<Asked<std::vector<RecentNote>>> recent;
  std::vector<Asked<QStringList>> tags;
  std::vector<Asked<QJsonObject>> added;
  std::size_t recentAnswered = 0, tagsAnswered = 0, addedAnswered = 0;
};

}  // namespace notepaneltest
