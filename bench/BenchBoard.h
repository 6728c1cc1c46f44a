#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

// The real board program on a port of its own, serving the data folder
// `data`, for the benchmarks that measure it from outside. port() is 0 when
// it did not come up within `startTimeoutMs`; it is killed and reaped when
// this goes.
class BenchBoard {
 public:
  BenchBoard(const QString& data, int startTimeoutMs) : startTimeoutMs_(startTimeoutMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESP_HOME", data);
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board", {"serve", "--no-open", "--port", "0"});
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
