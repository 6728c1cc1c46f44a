// The network module's entry (app/NetworkModule.h).
#include "app/NetworkModule.h"

// C linkage and default visibility let the lookup find this name. The program checks only the
// table, not its fields, so each one must be set here.
extern "C" __attribute__((visibility("default"))) void ostrevin_network_open(NetworkModuleCalls* calls) {
  calls->sendRequest = &API::sendRequest;
  calls->boardStreamSession = &boardStreamSession;
  calls->fetchBoardImageBytes = &fetchBoardImageBytes;
  calls->probeBoard = &probeBoard;
  calls->carriesToken = &Cloud::carriesToken;
  calls->cloudRequest = &Cloud::sendRequest;
  calls->fetchLocalHtml = &fetchLocalHtml;
  calls->figmaSceneReply = &figmaSceneReply;
}
