#pragma once

// The design tool during a recording: when its plug-in reports the page's
// live layers, they become the live overlay's targets; when it does not, the
// live hint bar's extra button registers the plug-in and reads the layers
// again. The design tool runs in a browser here: its page is a design-tool link.

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct FigmaScene;
class Overlay;
class Snap;

extern const QString kStartFigmaPlugin;
extern const QString kEnableFigmaPlugin;
extern const QString kStartingFigma;
extern const QString kFigmaLayersLive;

// Main thread.
class RecordingFigma {
 public:
  RecordingFigma();

  // What the plug-in button's scene read found: the page's address and its
  // live layers (each may be missing).
  struct Read {
    std::optional<QString> url;
    std::shared_ptr<FigmaScene> scene;
  };
  // The snapshot's values the read needs, taken on the main thread.
  struct ReadInput {
    QString bundleId;
    std::optional<QString> url;
    QString title;
    QRectF frame;
    std::shared_ptr<Snap> snap;  // held only for its Accessibility element
  };
  // Blocking: runs off the main thread. Tests replace it.
  std::function<Read(const ReadInput&)> readScene;
  // Copies and registers the plug-in, then calls back on the main thread
  // (the installer by default; tests replace it).
  std::function<void(std::function<void(bool ok, const QString& message)>)> install;
  // Whether the design tool's settings exist to register the plug-in in, and
  // whether it is registered there (the installer's answers by default).
  std::function<bool()> toolInstalled;
  std::function<bool()> registered;
  std::function<void(const QString& text, bool ok)> toast = [](const QString&, bool) {};
  // The recording's live overlay now (null once recording mode ended).
  std::function<Overlay*()> liveOverlay = [] { return static_cast<Overlay*>(nullptr); };
  // Runs a blocking job away from the main thread, then `done` on it.
  std::function<void(std::function<Read()> job, std::function<void(Read)> done)> offMain;

  // The recording meets `snap`: its live layers become targets, or the
  // plug-in button shows.
  void attach(const std::shared_ptr<Snap>& snap);

 private:
  void startPlugin(const std::shared_ptr<Snap>& snap);
};
