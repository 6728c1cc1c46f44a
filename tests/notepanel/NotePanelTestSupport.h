#pragma once

// A note panel on the offscreen platform with its own user defaults, a
// scripted board on a loopback port and an owner that records what the
// panel hands over.

#include "notepanel/NotePanel.h"
#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace notepaneltest {

// The board's side: answers the tag, add-project and list requests; a test
// may hold back the tag replies or make them fail.
struct FakeBoard {
  FakeBoard()
      : server([this](const testsupport::SeenRequest& r) { return answer(r); }) {}

  testsupport::CannedReply answer(const testsupport::SeenRequest& r) {
    std::lock_guard lock(mutex);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    if (r.path.find("/tags") != std::string::npos) {
      ++tagRequests;
      if (failTags) return {200, "application/json", R"({"error":"the board said no"})"};
      QJsonArray tags = body.value("tags").toArray();
      if (dropTag) {
        QJsonArray kept;
        for (const auto& t : tags)
          if (t.toString() != *dropTag) kept.append(t);
        tags = kept;
      }
      return {200, "application/json", QJsonDocument(QJsonObject{{"tags", tags}}).toJson().toStdString()};
    }
    if (r.path == "/__notes/projects/add") {
      addedBodies.push_back(body);
      return {200, "application/json", R"({"id":"made-here"})"};
    }
    if (r.path.find("/list") != std::string::npos) {
      ++listRequests;
      return {200, "application/json", listReply};
    }
    return {404, "application/json", R"({"error":"no such thing"})"};
  }

  std::mutex mutex;
  int tagRequests = 0;
  int listRequests = 0;
  bool failTags = false;
  std::optional<QString> dropTag;
  std::string listReply = R"({"notes":[]})";
  std::vector<QJsonObject> addedBodies;
  testsupport::LoopbackServer server;
};

// What the owner saw.
struct Owner {
  std::vector<NoteInput> saved;
  int cancels = 0;
  int reloads = 0;
};

Project project(const QString& id, std::optional<QStringList> tags = std::nullopt, qint64 open = 0);

class PanelTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A panel beside (300, 300) with both permissions, wired to `owner`.
  std::unique_ptr<NotePanel> makePanel(std::optional<std::pair<bool, bool>> perms = std::make_pair(true, true),
                                       bool clip = false);
  // Runs the event loop until `done`, bounded.
  static bool spin(const std::function<bool()>& done);

  QTemporaryDir dir;
  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<FakeBoard> board;
  Owner owner;
  std::string savedPort;
  bool hadPort = false;
};

}  // namespace notepaneltest
