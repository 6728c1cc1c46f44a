/*
 * Puts the functions of API behind the BoardClient interface, so that callers such as the board
 * model work through a client object. Each override hands its arguments on as they are and moves
 * the callback along with them.
 */
#include "board/model/BoardModelTypes.h"

#include "boardclient/API.h"
#include "platform/MainQueue.h"

namespace {

class ApiClient final : public BoardClient {
 public:
  QString base() override { return API::base(); }
  std::optional<QUrl> url(const QString& path, const Query& query) override { return API::url(path, query); }
  void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
            std::chrono::milliseconds timeout, Done done) override {
    API::call(path, query, body, timeout, std::move(done));
  }
  void callSmall(const QString& path, const Query& query, std::chrono::milliseconds timeout, Done done) override {
    API::callSmall(path, query, timeout, std::move(done));
  }
  void callBytes(const QString& path, const Query& query, std::chrono::milliseconds timeout,
                 std::function<void(Reply)> done, std::shared_ptr<API::BodyReader> reader) override {
    // The outcome passes through this lambda because done takes a Reply while API yields an
    // API::Outcome.
    API::callBytes(
        path, query, timeout, [done = std::move(done)](API::Outcome outcome) { done(std::move(outcome)); },
        std::move(reader));
  }
};

}  // namespace

std::shared_ptr<BoardClient> BoardClient::api() {
  // Built on the first call and shared by every later one.
  static const std::shared_ptr<BoardClient> client = std::make_shared<ApiClient>();
  return client;
}
