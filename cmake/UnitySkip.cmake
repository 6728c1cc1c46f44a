# Files compiled on their own, outside the batches of a unity build: each
# has a file-local name (in an unnamed namespace or static) that another file
# of its target also uses, which a batch would see twice, or (the media
# toolkit's sources, the speech engine) defines names that must not reach the
# files batched with it. Included at the end of the top list file, once every
# folder's targets exist.
set(_skip
  Server/BoardCli.cpp
  Server/BoardHttp.cpp
  Server/BoardIndex.cpp
  Server/BoardKespsActions.cpp
  Server/BoardRegistry.cpp
  Server/RoutesProjects.cpp
  Sources/app/AppDelegateCloud.cpp
  Sources/app/AppDelegateMenu.cpp
  Sources/board/model/BoardModelFilter.cpp
  Sources/board/model/BoardModelProjects.cpp
  Sources/board/window/BoardDetailBlocks.cpp
  Sources/board/window/BoardDetailCheck.cpp
  Sources/board/window/BoardDetailEdit.cpp
  Sources/board/window/BoardMarksChips.cpp
  Sources/board/window/BoardViewsCard.cpp
  Sources/board/window/BoardViewsCardActions.cpp
  Sources/board/window/BoardViewsCardList.cpp
  Sources/board/window/BoardViewsColumns.cpp
  Sources/board/window/BoardViewsInbox.cpp
  Sources/board/window/BoardViewsMain.cpp
  Sources/board/window/BoardViewsZoom.cpp
  Sources/capture/ContextWindow.cpp
  Sources/capture/KespFlowNote.cpp
  Sources/capture/Note.cpp
  Sources/cloud/BoardModelCloud.cpp
  Sources/cloud/BoardModelShare.cpp
  Sources/cloud/Cloud.cpp
  Sources/cloud/CloudSheetPages.cpp
  Sources/cloud/CloudSheetRules.cpp
  Sources/cloud/CloudSheetViews.cpp
  Sources/keys/TapKey.cpp
  Sources/media/CodecLibs.cpp
  Sources/media/H264Encoder.cpp
  Sources/media/Mp4VideoFile.cpp
  Sources/media/VideoCut.cpp
  Sources/media/VideoMux.cpp
  Sources/media/VideoRead.cpp
  Sources/media/VideoSamples.cpp
  Sources/media/VideoWrite.cpp
  Sources/media/Voice.cpp
  Sources/notepanel/NotePanelTags.cpp
  Sources/onboarding/Setup.cpp
  Sources/overlay/OverlayLookUps.cpp
  Sources/overlay/OverlayRules.cpp
  Sources/overlay/OverlayTargets.cpp
  Sources/platform/MainQueue.cpp
  Sources/platform/Panels.cpp
  Sources/platform/SettingsPanes.cpp
  Sources/platform/fake/FakeDesktop.cpp
  Sources/platform/linux/AtSpi.cpp
  Sources/platform/linux/SecretService.cpp
  Sources/talk/speech/PocketSphinxEngine.cpp
  Sync/SyncService.cpp
  tests/app/KespEndToEndTests.cpp
  tests/app/MainEntryTests.cpp
  tests/capture/MenuKespsTests.cpp
  tests/app/OnboardingX11Tests.cpp
  tests/app/RecordingEndToEndTests.cpp
  tests/app/StartAtLoginProgramTests.cpp
  tests/board/BoardCompareViewsTests.cpp
  tests/board/BoardDetailLiveTests.cpp
  tests/board/BoardDetailReviewLiveTests.cpp
  tests/board/BoardDetailTextsTests.cpp
  tests/board/BoardDetailViewTests.cpp
  tests/board/BoardDragLiveTests.cpp
  tests/board/BoardImagesTests.cpp
  tests/board/BoardMainTextsTests.cpp
  tests/board/BoardMainViewTests.cpp
  tests/board/BoardModelActionsTests.cpp
  tests/board/BoardModelProgramTests.cpp
  tests/board/BoardSidebarTests.cpp
  tests/board/BoardWindowTests.cpp
  tests/board/BoardZoomLiveTests.cpp
  tests/board/SettingsSheetLiveTests.cpp
  tests/board/SettingsSheetTests.cpp
  tests/platform/X11BackendTests.cpp
)

function(_ostrevin_all_dirs dir out)
  set(_dirs "${dir}")
  get_property(_subs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subs)
    _ostrevin_all_dirs("${_sub}" _more)
    list(APPEND _dirs ${_more})
  endforeach()
  set(${out} ${_dirs} PARENT_SCOPE)
endfunction()

if(CMAKE_UNITY_BUILD AND _skip)
  _ostrevin_all_dirs("${CMAKE_SOURCE_DIR}" _all_dirs)
  list(TRANSFORM _skip PREPEND "${CMAKE_SOURCE_DIR}/")
  set_source_files_properties(${_skip} DIRECTORY ${_all_dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
