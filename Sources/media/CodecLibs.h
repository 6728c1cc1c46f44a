#pragma once

// The codec libraries, opened at the media toolkit's first use rather than
// at launch: with everything they pull in they are over a hundred shared
// libraries, which made a start about twice as slow as it needs to be
// before anything was recorded, cut or read. Only the toolkit's own
// sources include this (and CodecCalls.h after it).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

namespace media::codecs {

// Every function of the codec libraries the toolkit calls.
#define OSTREVIN_CODEC_FUNCTIONS(X)                                                                        \
  X(av_channel_layout_default) X(av_dict_free) X(av_dict_set) X(av_find_best_stream) X(av_frame_alloc)     \
  X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_move_ref) X(av_frame_unref) \
  X(av_interleaved_write_frame) X(av_log_set_level) X(av_opt_set) X(av_opt_set_int) X(av_packet_alloc)    \
  X(av_packet_free) X(av_packet_move_ref) X(av_packet_rescale_ts) X(av_packet_unref) X(av_read_frame)      \
  X(av_rescale_q) X(av_strerror) X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_find_decoder)     \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_flush_buffers) X(avcodec_free_context) \
  X(avcodec_open2) X(avcodec_parameters_copy) X(avcodec_parameters_from_context)                           \
  X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame) \
  X(avcodec_send_packet) X(avformat_alloc_output_context2) X(avformat_close_input)                         \
  X(avformat_find_stream_info) X(avformat_free_context) X(avformat_new_stream) X(avformat_open_input)      \
  X(avformat_query_codec) X(avformat_seek_file) X(avformat_write_header) X(avio_closep) X(avio_open)       \
  X(av_stream_new_side_data) X(avformat_index_get_entry_from_timestamp)                                    \
  X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(sws_freeContext)  \
  X(sws_getCachedContext) X(sws_getContext) X(sws_scale)

struct Table {
#define OSTREVIN_CODEC_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_CODEC_FUNCTIONS(OSTREVIN_CODEC_POINTER)
#undef OSTREVIN_CODEC_POINTER
};

// Opens the libraries once (any thread); false, with `error` set, when one
// of them or one of their functions is missing. Every entry of the toolkit
// asks this before its first call into them.
bool ready(QString* error = nullptr);
// The functions; only after `ready` said yes.
const Table& table();

}  // namespace media::codecs
