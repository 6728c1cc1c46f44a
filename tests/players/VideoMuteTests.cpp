// Muting the video a recording is about: a scripted sound output checks the
// rules (the person's own mute is never undone, the volume comes back to the
// very device it was taken from), and a real PulseAudio server with a null
// sink checks that the client library mutes and restores it.
#include "PlayerFixtures.h"

#include "media/BoardVideoRegistry.h"
#include "media/VideoMuteController.h"
#include "platform/linux/LinuxServices.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <map>
#include <vector>

namespace {

// Drives VideoMuteController against an in-memory sound output and then a live PulseAudio sink,
// and checks the command lines that open a file in a desktop player. The controller reaches its
// output through SoundOutput::install, so each mute test installs one first and then reads the
// device state back. A successful mute leaves the device, and how it was silenced, in the
// controller, and the matching unmute must go through that same object. The methods here check
// that a device exists before indexing, because operator[] on the map would create a missing one.
class ScriptedOutput final : public platform::SoundOutput {
 public:
  // Field order matters, as tests fill this by position: {false, false, true, 0.6f} is a device
  // without a mute switch, not muted, with a settable volume of 0.6.
  struct Device {
    bool muteSettable = true;
    bool muted = false;
    bool volumeSettable = true;
    float volume = 0.5f;
  };
  std::optional<DeviceId> current;
  std::map<DeviceId, Device> devices;
  // Makes both setters refuse and change nothing while the reads go on answering, so a failed
  // write can be told from a missing device.
  bool writesFail = false;

  std::optional<DeviceId> defaultOutputDevice() override { return current; }
  bool hasSettableMute(DeviceId d) override { return devices.count(d) && devices[d].muteSettable; }
  std::optional<bool> muted(DeviceId d) override {
    return devices.count(d) ? std::optional<bool>(devices[d].muted) : std::nullopt;
  }
  bool setMuted(DeviceId d, bool m) override {
    if (writesFail || !devices.count(d)) return false;
    devices[d].muted = m;
    return true;
  }
  bool hasSettableVolume(DeviceId d) override { return devices.count(d) && devices[d].volumeSettable; }
  std::optional<float> volume(DeviceId d) override {
    return devices.count(d) ? std::optional<float>(devices[d].volume) : std::nullopt;
  }
  bool setVolume(DeviceId d, float v) override {
    if (writesFail || !devices.count(d)) return false;
    devices[d].volume = v;
    return true;
  }
};

const QString kOwn = QStringLiteral("ostrevin");
const QString kPlayer = QStringLiteral("vlc");

// Declare it after the output it points to: locals are destroyed in reverse order, so the pointer
// is cleared while the output still exists, also when an ASSERT leaves the test early.
struct Installed {
  explicit Installed(platform::SoundOutput* s) { platform::SoundOutput::install(s); }
  ~Installed() { platform::SoundOutput::install(nullptr); }
};

}  // namespace

TEST(VideoMute, MuteSwitchIsUsedAndThePersonsOwnMuteIsKept) {
  ScriptedOutput out;
  Installed installed(&out);
  out.current = 7;
  out.devices[7] = {};
  VideoMuteController c;
  EXPECT_TRUE(c.setMuted(true, kPlayer, kOwn));
  EXPECT_TRUE(out.devices[7].muted);
  EXPECT_EQ(c.mutedDeviceID, 7u);
  EXPECT_TRUE(c.usedMuteProperty);
  EXPECT_TRUE(c.setMuted(false, kPlayer, kOwn));
  EXPECT_FALSE(out.devices[7].muted);
  EXPECT_FALSE(c.mutedDeviceID);

  // Already muted by the person: nothing done, nothing to restore.
  out.devices[7].muted = true;
  VideoMuteController own;
  EXPECT_FALSE(own.setMuted(true, kPlayer, kOwn));
  EXPECT_FALSE(own.mutedDeviceID);
  EXPECT_TRUE(out.devices[7].muted);

  // No device, or a write that fails, changes nothing.
  out.devices[7].muted = false;
  out.writesFail = true;
  VideoMuteController failing;
  EXPECT_FALSE(failing.setMuted(true, kPlayer, kOwn));
  EXPECT_FALSE(failing.mutedDeviceID);
  out.current.reset();
  EXPECT_FALSE(failing.setMuted(true, kPlayer, kOwn));
}

TEST(VideoMute, VolumeComesBackToTheSameDeviceOnce) {
  ScriptedOutput out;
  Installed installed(&out);
  out.current = 3;
  out.devices[3] = {false, false, true, 0.6f};
  out.devices[4] = {false, false, true, 0.9f};
  VideoMuteController c;
  EXPECT_TRUE(c.setMuted(true, kPlayer, kOwn));
  EXPECT_EQ(out.devices[3].volume, 0.0f);
  EXPECT_FALSE(c.usedMuteProperty);
  EXPECT_EQ(c.savedVolume, 0.6f);
  // The default output changes meanwhile; the restore goes to the device silenced.
  out.current = 4;
  // The refused write leaves device 3 at volume 0, and that is the silent device the next
  // controller meets once 3 is current again.
  out.writesFail = true;
  EXPECT_FALSE(c.setMuted(false, kPlayer, kOwn)) << "a failed write says so";
  EXPECT_FALSE(c.savedVolume) << "and is not tried twice";
  out.writesFail = false;
  VideoMuteController again;
  out.current = 3;
  ASSERT_FALSE(again.setMuted(true, kPlayer, kOwn)) << "a silent device is left as it is";
  // Set by hand, since nothing else will bring it back: the first controller has dropped its saved
  // volume.
  out.devices[3].volume = 0.6f;
  ASSERT_TRUE(again.setMuted(true, kPlayer, kOwn));
  out.current = 4;
  EXPECT_TRUE(again.setMuted(false, kPlayer, kOwn));
  // Device 4 is the default output by now, so a restore that went to the current output would
  // change 4 and leave 3 at zero.
  EXPECT_FLOAT_EQ(out.devices[3].volume, 0.6f);
  EXPECT_FLOAT_EQ(out.devices[4].volume, 0.9f);
  // Without a mute switch or a volume there is nothing to do.
  out.devices[4] = {false, false, false, 0.9f};
  EXPECT_FALSE(VideoMuteController().setMuted(true, kPlayer, kOwn));
}

TEST(VideoMute, OwnApplicationMutesTheBoardPlayersAndLeavesTheOutputAlone) {
  ScriptedOutput out;
  Installed installed(&out);
  out.current = 1;
  out.devices[1] = {};
  VideoMuteController c;
  // Passing the same name twice says the video plays in the program itself, so the call goes to
  // the ownPlayers() hook and its result is returned, not to the sound output.
  EXPECT_FALSE(c.setMuted(true, kOwn, kOwn)) << "no players hung in";
  VideoMuteController::ownPlayers() = &BoardVideoRegistry::setMuted;
  EXPECT_FALSE(c.setMuted(true, kOwn, kOwn)) << "no board player is shown";
  std::vector<bool> asked;
  VideoMuteController::ownPlayers() = [&asked](bool muted) {
    asked.push_back(muted);
    return true;
  };
  EXPECT_TRUE(c.setMuted(true, kOwn, kOwn));
  EXPECT_TRUE(c.setMuted(false, kOwn, kOwn));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  // Cleared before the test returns: the hook belongs to no single controller, so it would outlive
  // this test and keep a reference to the destroyed vector.
  VideoMuteController::ownPlayers() = nullptr;
  EXPECT_FALSE(out.devices[1].muted);
  EXPECT_FALSE(c.mutedDeviceID);
}

TEST(VideoMute, PulseAudioOutputIsMutedAndRestoredAsThePersonLeftIt) {
  playerfixture::PulseServer& server = playerfixture::PulseServer::shared();
  if (!server.installed()) GTEST_SKIP() << "pulseaudio is not installed";
  // Made after shared(), whose constructor points PULSE_SERVER at the test's own server.
  auto pulse = platform::linux_x11::makePulseSoundOutput();
  std::optional<platform::SoundOutput::DeviceId> device;
  // Bounds the polling below to 10 s in steps of 50 ms. The loop also ends when the server dies,
  // and the empty device then fails the ASSERT.
  QDeadlineTimer starting(playerfixture::PulseServer::kStartMs);
  while (server.running() && !(device = pulse->defaultOutputDevice()) && !starting.hasExpired()) QThread::msleep(50);
  ASSERT_TRUE(device) << "the test's sound server did not answer";
  Installed installed(pulse.get());
  // Compares an optional with false, so a device that gives no answer fails here too, not only a
  // muted one.
  ASSERT_EQ(pulse->muted(*device), false);
  ASSERT_TRUE(pulse->setVolume(*device, 0.6f));

  VideoMuteController c;
  EXPECT_TRUE(c.setMuted(true, kPlayer, kOwn));
  EXPECT_EQ(pulse->muted(*device), true);
  EXPECT_TRUE(c.setMuted(false, kPlayer, kOwn));
  EXPECT_EQ(pulse->muted(*device), false);
  // A missing volume becomes -1, which is 1.6 away from 0.6 and fails. The tolerance allows for
  // rounding, as PulseAudio keeps volumes as integers.
  EXPECT_NEAR(pulse->volume(*device).value_or(-1), 0.6f, 0.01f) << "the volume is untouched";

  // The person's own mute stays.
  ASSERT_TRUE(pulse->setMuted(*device, true));
  VideoMuteController own;
  EXPECT_FALSE(own.setMuted(true, kPlayer, kOwn));
  EXPECT_EQ(pulse->muted(*device), true);
}

TEST(DesktopPlayer, ExecLineOpensTheFileOnce) {
  using platform::linux_x11::desktopExecArguments;
  const QString f = QStringLiteral("/v/a b.mp4");
  // The path replaces %U as one argument, in spite of its space.
  EXPECT_EQ(desktopExecArguments(QStringLiteral("/usr/bin/vlc --started-from-file %U"), f),
            (QStringList{"/usr/bin/vlc", "--started-from-file", f}));
  EXPECT_EQ(desktopExecArguments(QStringLiteral("mpv --player-operation-mode=pseudo-gui -- %U"), f),
            (QStringList{"mpv", "--player-operation-mode=pseudo-gui", "--", f}));
  // Both codes ask for the file, but only the first gets it; the second is dropped.
  EXPECT_EQ(desktopExecArguments(QStringLiteral("totem %F %f"), f), (QStringList{"totem", f}));
  // Quotes keep the program's path whole, %i vanishes, %c becomes empty and leaves "--name=", and
  // %% turns into one percent sign. No code here takes a file, so the path is appended at the end.
  EXPECT_EQ(desktopExecArguments(QStringLiteral("\"/opt/My Player/run\" --icon %i --name=%c 100%%"), f),
            (QStringList{"/opt/My Player/run", "--icon", "--name=", "100%", f}));
  EXPECT_TRUE(desktopExecArguments(QString(), f).isEmpty());
}

TEST(DesktopPlayer, EachPlayerIsToldToStartAtTheMoment) {
  using platform::linux_x11::startingAt;
  const QString f = QStringLiteral("/v/a b.mp4");
  // The option for mpv and vlc goes right behind the program, which for mpv keeps it ahead of
  // "--", where options end. Browsers get a file URL with a #t= fragment instead, its space
  // written as %20. An unknown player and an empty list come back unchanged.
  struct Case {
    QStringList args;
    QStringList started;
  } const cases[] = {
      {{"mpv", "--player-operation-mode=pseudo-gui", "--", f},
       {"mpv", "--start=8.900", "--player-operation-mode=pseudo-gui", "--", f}},
      {{"/usr/bin/vlc", "--started-from-file", f}, {"/usr/bin/vlc", "--start-time=8.900", "--started-from-file", f}},
      {{"firefox-esr", f}, {"firefox-esr", "file:///v/a%20b.mp4#t=8.900"}},
      {{"/usr/bin/chromium", "--flag", f}, {"/usr/bin/chromium", "--flag", "file:///v/a%20b.mp4#t=8.900"}},
      {{"totem", f}, {"totem", f}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(startingAt(c.args, f, 8.9), c.started) << c.args.join(' ').toStdString();
  // A negative moment is raised to zero, and the time is written with three decimals.
  EXPECT_EQ(startingAt({"mpv", f}, f, -2), (QStringList{"mpv", "--start=0.000", f}));
}
