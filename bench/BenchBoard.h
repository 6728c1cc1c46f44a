#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <signal.h>
#include <sys/prctl.h>

// The real board program on a port of its own, serving the data folder
// `data`, for the benchmarks that measure it from outside; `program` is this
// build's board unless another build's is named. port() is 0 when it did not
// come up within `startTimeoutMs`; it is killed and reaped when this goes,
// and killed with the benchmark if the benchmark dies first.
class BenchBoard {
 public:
  BenchBoard(const QString& data, int startTimeoutMs,
             const QString& program = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"))
      : startTimeoutMs_(startTimeoutMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESP_HOME", data);
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, {"serve", "--no-open", "--port", "0"});
    static const QRegularExpression re(R"(127\.0\.0\.1:(\d+))");
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (port_ == 0 && t.elapsed() < startTimeoutMs_ && process_.waitForReadyRead(startTimeoutMs_)) {
      out += process_.readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) port_ = m.captured(1).toInt();
    }
  }
  ~BenchBoard() {
    process_.kill();
    process_.waitForFinished(startTimeoutMs_);
  }
  BenchBoard(const BenchBoard&) = delete;
  BenchBoard& operator=(const BenchBoard&) = delete;
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }

 private:
  int startTimeoutMs_;
  QProcess process_;
  int port_ = 0;
};

// A kesp for the benchmarks' projects, as a tester leaves one on a shop's
// sign-in form: `text`, `status`, `url` and the agent's `comment` as the
// benchmark shapes its searches (which words each query may match), the rest
// alike for all. A benchmark adds the fields it needs beyond these.
inline QJsonObject benchKesp(int id, const QString& text, const QString& status, const QString& url,
                             const QString& comment) {
  static const char* const tags[] = {"ui", "bug", "idea", "text", "question"};
  return QJsonObject{
      {"id", id},
      {"time", "2025-03-04T10:20:30.456Z"},
      {"updated", "2025-03-05T11:00:00.000Z"},
      {"text", text},
      {"status", status},
      {"tag", tags[id % 5]},
      {"priority", id % 5},
      {"screen", "Firefox"},
      {"area", "Sign in · Shop"},
      {"url", url},
      {"shot", QString("notes/inbox/%1-shot.jpg").arg(id, 4, 10, QChar('0'))},
      {"context", QJsonObject{{"bundleId", "org.mozilla.firefox"}, {"cwd", "/home/me/code/shop"}}},
      {"by", QJsonObject{{"kind", "you"}, {"id", "me"}, {"name", "Ana"}}},
      {"comments", QJsonArray{QJsonObject{{"by", QJsonObject{{"kind", "agent"}, {"name", "Codex"}}},
                                          {"time", "2025-03-05T11:00:00.000Z"},
                                          {"text", comment}}}},
  };
}
