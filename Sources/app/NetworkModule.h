#pragma once

// Qt Network, with the Kerberos, GSSAPI and proxy libraries it brings, is a
// dozen libraries and about a hundred page faults that a launch would take
// before the tray icon, while nothing needs it before the board is first
// asked. The code that talks over it (each
// folder's *Network.cpp) lives in a module of its own, `lib/network.so`
// beside the program, opened at the first request (app/NetworkLoading.cpp):
// the program passes each such call on to the module. Tests and tools link
// that code directly.
//
// The module takes the program's own code and state from the program (the
// program exports what the module uses), so there is one board client
// thread, one set of settings, one log.

#include "board/model/BoardModelTypes.h"
#include "board/window/BoardImages.h"
#include "boardhost/BoardServerProbe.h"
#include "boardclient/APISend.h"
#include "cloud/Cloud.h"
#include "media/LocalPage.h"
#include "plugins/FigmaScene.h"

// What the module gives the program once opened: its own definitions of the
// calls the program passes on.
struct NetworkModuleCalls {
  decltype(&API::sendRequest) sendRequest = nullptr;
  decltype(&::boardStreamSession) boardStreamSession = nullptr;
  decltype(&::fetchBoardImageBytes) fetchBoardImageBytes = nullptr;
  decltype(&::probeBoard) probeBoard = nullptr;
  decltype(&Cloud::carriesToken) carriesToken = nullptr;
  decltype(&Cloud::sendRequest) cloudRequest = nullptr;
  decltype(&::fetchLocalHtml) fetchLocalHtml = nullptr;
  decltype(&::figmaSceneReply) figmaSceneReply = nullptr;
};

// The module's one entry, looked up by this name: fills `calls`.
extern "C" void ostrevin_network_open(NetworkModuleCalls* calls);
inline constexpr const char* kNetworkModuleEntry = "ostrevin_network_open";
// Where the module lies, from the program's own folder.
inline constexpr const char* kNetworkModulePath = "lib/network.so";
