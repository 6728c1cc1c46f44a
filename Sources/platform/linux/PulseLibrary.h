#pragma once

// The sound server's client libraries (libpulse and libpulse-simple), opened
// at the first sound-output or microphone call rather than linked: with the
// audio file and codec libraries libpulse brings (libsndfile, FLAC, Vorbis,
// Opus, MPEG audio), a launch would load them before the tray icon for
// nothing.

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <QString>

namespace platform::linux_x11 {

// Every function of the libraries the sound output and the microphones call.
#define OSTREVIN_PULSE_FUNCTIONS(X)                                                                                   \
  X(pa_context_connect) X(pa_context_disconnect) X(pa_context_get_server_info) X(pa_context_get_sink_info_by_index) \
  X(pa_context_get_sink_info_by_name) X(pa_context_get_source_info_by_name) X(pa_context_get_state)                 \
  X(pa_context_new) X(pa_context_set_sink_mute_by_index) X(pa_context_set_sink_volume_by_index) X(pa_context_unref)  \
  X(pa_cvolume_avg) X(pa_cvolume_set) X(pa_mainloop_dispatch) X(pa_mainloop_free) X(pa_mainloop_get_api)            \
  X(pa_mainloop_new) X(pa_mainloop_poll) X(pa_mainloop_prepare) X(pa_operation_cancel) X(pa_operation_get_state)    \
  X(pa_operation_unref) X(pa_simple_free) X(pa_simple_get_latency) X(pa_simple_new) X(pa_simple_read) X(pa_strerror)

struct PulseCalls {
#define OSTREVIN_PULSE_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_PULSE_FUNCTIONS(OSTREVIN_PULSE_POINTER)
#undef OSTREVIN_PULSE_POINTER
};

// Opens the libraries once (any thread); false, with `error` set, when one of
// them or of their functions is missing, which is also said once in the log.
bool pulseReady(QString* error = nullptr);
// The functions; only after `pulseReady` said yes.
const PulseCalls& pulse();

}  // namespace platform::linux_x11
