#pragma once

#include "platform/Input.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class Defaults;
class Shortcuts;

// Recognises a tap: one modifier key pressed alone and released, with nothing
// else pressed, clicked or scrolled in between, in less than `kTapLimit`.
struct TapLogic {
  static constexpr double kTapLimit = 0.35;  // seconds; exactly this long is no tap

  struct Event {
    enum class Kind { modifierChange, other };
    Kind kind = Kind::other;
    std::uint16_t keyCode = 0;  // the key that changed
    int modifiersDown = 0;      // counted modifier keys down after the change

    static Event modifier(std::uint16_t keyCode, int down) { return {Kind::modifierChange, keyCode, down}; }
    static Event otherInput() { return {}; }
  };
  struct Outcome {
    std::uint16_t keyCode = 0;  // the tapped key
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  std::optional<std::uint16_t> pressed;  // the modifier held since its press
  bool clean = false;                    // nothing else happened since that press
  double downAt = 0;                     // the press's event time, seconds

  // `time` is the event's time on the event clock, in seconds.
  std::optional<Outcome> feed(const Event& event, double time);
  void reset() { *this = TapLogic{}; }
};

// How many of Shift, Ctrl, Alt, Super and Function a flag word holds.
int countedModifiers(std::uint64_t flags);

// The tap key: watches modifier changes in every application and reports a
// tap of the chosen key (`onTap`) or of another modifier (`onWrongTap`).
// With Control as both tap key and draw modifier, holding the key and moving
// the pointer traces a stroke (`onHoldMove`). Main thread only.
class TapKey : public QObject {
  Q_OBJECT

 public:
  // The hold watch samples the pointer this often while the key is held.
  static constexpr auto kHoldInterval = std::chrono::milliseconds(8);
  static constexpr double kHoldStep = 1.5;     // points between traced samples
  static constexpr double kHoldDraw = 16.0;    // points that start a drawing
  static constexpr double kHoldSpoil = 10.0;   // points that spoil a tap when no drawing may start

  static const QString kSettingKey;  // "tapKey"

  static TapKey& shared();
  TapKey(Defaults& store, Shortcuts& shortcuts, QObject* parent = nullptr);
  ~TapKey() override;

  std::function<void()> onTap = [] {};
  std::function<bool()> shouldHoldMove = [] { return false; };
  std::function<void()> onControlDown = [] {};
  std::function<void(const std::vector<QPointF>&)> onHoldMove = [](const std::vector<QPointF>&) {};
  std::function<void(const QString&)> onWrongTap = [](const QString&) {};
  std::function<void()> onSettingChange = [] {};

  TapLogic logic;

  // "control", "left", "right", "tap" or "off"; anything else reads as "control".
  QString setting() const;
  std::set<std::uint16_t> keys() const;
  // "tap Ctrl", "tap left Alt", "tap right Alt", "tap Alt"; nothing when off.
  std::optional<QString> label() const;
  // How a kesp starts: the label, else the kesp shortcut's label, else "none".
  QString how() const;
  // Control taps and Control draws.
  bool unifiedHoldDraw() const;
  // Holding Control and moving in any program records: Control taps and
  // draws, and the person turned recording from anywhere on.
  bool holdRecords() const;

  // (Re)installs the monitors for the current setting.
  void start();
  // One input event of any application.
  void handle(const platform::InputEvent& event);
  void stopHoldWatch();
  // Another part used the modifier: its release is no tap.
  void spoil();

  bool holdWatchRunning() const { return holdTimer_.has_value(); }
  const std::vector<QPointF>& holdPoints() const { return holdPoints_; }

  // Modifier keys by key code, with the names a wrong tap reports.
  static const std::map<std::uint16_t, QString>& modifierNames();

 private:
  void startHoldWatch();
  void holdTick();

  Defaults& store_;
  Shortcuts& shortcuts_;
  std::vector<platform::Subscription> monitors_;
  std::optional<platform::TimerId> holdTimer_;
  QPointF holdStart_;
  std::vector<QPointF> holdPoints_;
};
