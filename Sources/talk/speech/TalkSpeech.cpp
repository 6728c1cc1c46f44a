// The shared ground of the talk's speech: the engine's name, the engine in
// use and the preparation of its model.

#include "talk/speech/TalkSpeech.h"

#include "platform/Log.h"
#include "platform/WorkPool.h"
#include "talk/speech/PocketSphinxEngine.h"

#include <QThreadPool>

#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

// The texts TalkSpeech.h names, made once at start rather than in every file that includes it.
namespace TalkSpeech {
const QString locale = QStringLiteral("en-US");
}  // namespace TalkSpeech

namespace TalkSpeech {

namespace {

struct EngineSlot {
  std::mutex lock;
  std::shared_ptr<Engine> engine;
  // Written by the live transcriber's creation and the file passes, read
  // by the talk job; a lock keeps the text whole across threads.
  QString name = QStringLiteral("pocketsphinx");
};

// Never destroyed: the launch's preparation may still use it while the
// program ends.
EngineSlot& engineSlot() {
  static EngineSlot* slot = new EngineSlot;
  return *slot;
}

// The model's preparation: its audio format once known (never cleared),
// and the preparation in flight that every caller of `ready` shares.
struct AnalyzerState {
  std::mutex lock;
  std::optional<AudioFormat> format;
  std::shared_ptr<std::shared_future<std::optional<AudioFormat>>> preparing;
};

// Never destroyed, like the engine's slot.
AnalyzerState& analyzerState() {
  static AnalyzerState* state = new AnalyzerState;
  return *state;
}

// The launch's preparation yields to the desktop and to our own work.
constexpr int kLaunchPrepareNice = 10;

void speechLog(const QString& line) {
  err(line);
  platform::systemLog(line);
}

// Checks the model, installs it when it is missing, loads it and asks for
// the format it takes.
std::optional<AudioFormat> prepareModel() {
  const std::shared_ptr<Engine> e = currentEngine();
  if (!e->available()) {
    speechLog(QStringLiteral("ostrevin: ") + e->name() + QStringLiteral(" is not available on this computer"));
    return std::nullopt;
  }
  const Engine::ModelStatus status = e->status(locale);
  if (status == Engine::ModelStatus::unsupported) {
    speechLog(QStringLiteral("ostrevin: ") + e->name() + QStringLiteral(" does not support ") + locale);
    return std::nullopt;
  }
  if (status != Engine::ModelStatus::installed) {
    speechLog(QStringLiteral("ostrevin: installing the speech model for ") + locale);
    if (const std::optional<QString> failure = e->install()) {
      speechLog(QStringLiteral("ostrevin: speech model install: ") + *failure);
      return std::nullopt;
    }
  }
  return e->bestAudioFormat();
}

}  // namespace

QString engine() {
  EngineSlot& slot = engineSlot();
  std::lock_guard lock(slot.lock);
  return slot.name;
}

void setEngine(const QString& name) {
  EngineSlot& slot = engineSlot();
  std::lock_guard lock(slot.lock);
  slot.name = name;
}

std::shared_ptr<Engine> currentEngine() {
  EngineSlot& slot = engineSlot();
  std::lock_guard lock(slot.lock);
  if (!slot.engine) slot.engine = makePocketSphinxEngine();
  return slot.engine;
}

void installEngine(std::shared_ptr<Engine> engine) {
  {
    EngineSlot& slot = engineSlot();
    std::lock_guard lock(slot.lock);
    slot.engine = std::move(engine);
  }
  // A format found for another engine says nothing about this one.
  AnalyzerState& state = analyzerState();
  std::lock_guard lock(state.lock);
  state.format.reset();
  state.preparing.reset();
}

bool authorized() { return currentEngine()->authorized(); }

void prepare() {
  platform::workPool().start([] { (void)Analyzer::ready(); }, QThread::LowPriority);
}

void prepareAtLaunch() {
  std::thread([] {
    // Lowers this thread alone (Linux keeps a niceness per thread).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLaunchPrepareNice);
    (void)Analyzer::ready();
  }).detach();
}

namespace Analyzer {

std::optional<AudioFormat> cachedFormat() {
  AnalyzerState& state = analyzerState();
  std::lock_guard lock(state.lock);
  return state.format;
}

std::optional<AudioFormat> ready() {
  AnalyzerState& state = analyzerState();
  std::shared_ptr<std::shared_future<std::optional<AudioFormat>>> task;
  std::optional<std::promise<std::optional<AudioFormat>>> mine;
  {
    std::lock_guard lock(state.lock);
    if (state.format) return state.format;
    task = state.preparing;
    if (!task) {
      mine.emplace();
      task = std::make_shared<std::shared_future<std::optional<AudioFormat>>>(mine->get_future().share());
      state.preparing = task;
    }
  }
  // The first caller prepares; the others wait for the same answer.
  if (mine) mine->set_value(prepareModel());
  const std::optional<AudioFormat> format = task->get();
  std::lock_guard lock(state.lock);
  if (format) state.format = format;
  if (state.preparing == task) state.preparing.reset();
  return format;
}

std::optional<AudioFormat> readyIfInstalled() {
  if (const std::optional<AudioFormat> known = cachedFormat()) return known;
  const std::shared_ptr<Engine> e = currentEngine();
  if (e->available() && e->status(locale) == Engine::ModelStatus::installed) return ready();
  // A talk never waits for an installation: it goes on in the background.
  prepare();
  return std::nullopt;
}

}  // namespace Analyzer

}  // namespace TalkSpeech
