#pragma once

#include "platform/DesktopPlayer.h"
#include "platform/Microphones.h"
#include "platform/MediaBus.h"
#include "platform/Permissions.h"
#include "platform/Processes.h"
#include "platform/Secrets.h"
#include "platform/SoundOutput.h"
#include "platform/TextRecognition.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace platform::linux_x11 {

class X11Desktop;

// Processes read from /proc.
std::unique_ptr<Processes> makeProcProcesses();
// The name a process listing gives a terminal device number ("pts/3",
// "tty2"), or "??" for none or one it cannot name.
QString ttyName(unsigned long long ttyNr);

// Accessibility: the accessibility bus answers and the desktop's
// accessibility support is on. Screen recording: the display answers.
// Microphone: a sound server or a capture device exists. `desktop` may be null.
std::unique_ptr<Permissions> makeLinuxPermissions(X11Desktop* desktop);

// Whether a sound server that can give a microphone is there: the one
// PULSE_SERVER names (a socket that exists, or a server on another machine
// or container), else PulseAudio's or PipeWire's socket in the runtime
// folder, else a sound card's capture device.
bool soundSourceExists();

// The default output through the PulseAudio client library.
std::unique_ptr<SoundOutput> makePulseSoundOutput();
// The default source through the PulseAudio client library.
std::unique_ptr<Microphones> makePulseMicrophones();
// Text recognition with Tesseract.
std::unique_ptr<TextRecognition> makeTesseractText();
// The desktop's player for a file, moved to a time over MPRIS.
std::unique_ptr<DesktopPlayer> makeMprisDesktopPlayer();
// The desktop players on the session bus, read over MPRIS.
std::unique_ptr<MediaBus> makeMprisMediaBus();
// The program and arguments of a desktop entry's Exec line that opens
// `path`: the file codes give the path once (appended when there is none),
// the other field codes are dropped, "%%" is a percent sign.
QStringList desktopExecArguments(const QString& exec, const QString& path);
// Those arguments told to start at `seconds`, for the players that take it
// on the command line (mpv, VLC, a browser); the others' are unchanged.
QStringList startingAt(QStringList args, const QString& path, double seconds);

// The desktop's Secret Service (GNOME Keyring, KWallet …) over D-Bus.
std::unique_ptr<Secrets> makeSecretServiceStore();

}  // namespace platform::linux_x11
