// The clip writer over libav: libx264 through libavcodec, the fragmented MP4
// of libavformat and the crop-and-scale of libswscale. Every libav object is
// made at open (the scaler again only when a frame's geometry changes), so a
// frame in the steady state allocates nothing of ours.
#include "qorv_native/recording_writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "veva_varu/numeric.h"

namespace qorv_native::recording {
namespace {

constexpr const char* kEncoderRefused = "The hardware video encoder rejected this recording preset.";
constexpr const char* kFitUnavailable = "The bounded video fit stage is unavailable.";
// The stream's clock: 90 kHz holds 1/30 and 1/60 s exactly and separates
// frames read back less than a frame apart.
constexpr int kClockRate = 90000;
// 2 s fragments: a file cut off by a crash stays readable up to its last
// fragment.
constexpr const char* kMovieFlags = "frag_keyframe+empty_moov+default_base_moof";
constexpr const char* kFragmentMicroseconds = "2000000";

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "unknown error";
  return text;
}

// libx264 and the muxer report at AV_LOG_INFO on standard error, among the
// host's own lines: only their errors are let through.
void quiet_libav_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

class LibavVideoWriter final : public VideoWriter {
 public:
  ~LibavVideoWriter() override { close(); }

  // Creates the file, the encoder and the scaler; false with `error` set.
  bool open(const WriterSettings& settings, std::string& error);

  bool start(std::string& error) override;
  bool append(const SourceImage& image, const CropRect& crop, double seconds) override;
  bool finish(std::string& error) override;
  void cancel() override { close(); }
  const char* fit_name() const override { return "swscale-crop"; }

  // Whether open created the file (a path that existed before, such as a
  // device, is never removed).
  bool created_file() const { return created_file_; }

 private:
  // Hands every packet the encoder has ready to the muxer; false on a muxer
  // or encoder error (remembered for finish).
  bool drain();
  // Makes the scaler fit a `width` x `height` source in the given channel
  // order to the output, unless it already does.
  bool fit_source(std::uint32_t width, std::uint32_t height, bool bgra);
  // Closes the file as it stands and frees every libav object.
  void close();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;  // the output picture, reused for every frame
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  std::uint32_t fit_width_ = 0;  // the source geometry the scaler was made for
  std::uint32_t fit_height_ = 0;
  bool fit_bgra_ = true;
  std::int64_t frame_ticks_ = 0;  // one nominal frame in the stream's clock
  std::int64_t last_pts_ = -1;
  int write_error_ = 0;
  bool created_file_ = false;
  bool started_ = false;
  bool finished_ = false;
};

bool LibavVideoWriter::open(const WriterSettings& settings, std::string& error) {
  quiet_libav_log();
  const int created = avformat_alloc_output_context2(&format_, nullptr, "mp4", settings.path.c_str());
  if (created < 0 || format_ == nullptr) {
    error = "Cannot create MP4 writer: " + av_error_text(created < 0 ? created : AVERROR(ENOMEM));
    return false;
  }
  std::error_code ignored;
  const bool existed = std::filesystem::exists(settings.path, ignored);
  const int opened = avio_open(&format_->pb, settings.path.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) {
    error = "Cannot create MP4 writer: " + av_error_text(opened);
    return false;
  }
  created_file_ = !existed;

  // The encoder refuses what it cannot make: an odd or tiny size, a rate
  // other than 30 or 60, no bitrate.
  const bool even_size = settings.width >= 2 && settings.height >= 2 && settings.width % 2 == 0 &&
                         settings.height % 2 == 0 && settings.width <= 16384 && settings.height <= 16384;
  const bool known_rate = settings.fps == 30 || settings.fps == 60;
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!even_size || !known_rate || settings.bitrate == 0 || settings.bitrate > 1'000'000'000u ||
      encoder == nullptr) {
    error = kEncoderRefused;
    return false;
  }
  codec_ = avcodec_alloc_context3(encoder);
  if (codec_ == nullptr) {
    error = kEncoderRefused;
    return false;
  }
  const int fps = static_cast<int>(settings.fps);
  codec_->width = static_cast<int>(settings.width);
  codec_->height = static_cast<int>(settings.height);
  codec_->pix_fmt = AV_PIX_FMT_YUV420P;
  codec_->time_base = AVRational{1, kClockRate};
  codec_->framerate = AVRational{fps, 1};
  codec_->bit_rate = static_cast<std::int64_t>(settings.bitrate);
  codec_->gop_size = 2 * fps;  // a key frame, and so a fragment, every 2 s
  codec_->keyint_min = fps;
  codec_->max_b_frames = 0;
  codec_->thread_count = 0;  // as many as the machine has
  codec_->color_range = AVCOL_RANGE_MPEG;
  codec_->colorspace = AVCOL_SPC_BT709;
  codec_->color_primaries = AVCOL_PRI_BT709;
  codec_->color_trc = AVCOL_TRC_BT709;
  if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // superfast keeps CABAC and the 8x8 transform (so the stream is High
  // profile) and encodes a 1080p60 game in real time; the level is x264's
  // choice.
  if (av_opt_set(codec_->priv_data, "preset", "superfast", 0) < 0 ||
      av_opt_set(codec_->priv_data, "profile", "high", 0) < 0 ||
      avcodec_open2(codec_, encoder, nullptr) < 0) {
    error = kEncoderRefused;
    return false;
  }

  stream_ = avformat_new_stream(format_, nullptr);
  if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
    error = kEncoderRefused;
    return false;
  }
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = codec_->framerate;
  frame_ticks_ = kClockRate / fps;

  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr) {
    error = kEncoderRefused;
    return false;
  }
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = codec_->width;
  frame_->height = codec_->height;
  frame_->color_range = codec_->color_range;
  frame_->colorspace = codec_->colorspace;
  frame_->color_primaries = codec_->color_primaries;
  frame_->color_trc = codec_->color_trc;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    error = kEncoderRefused;
    return false;
  }

  // The scaler for a source of the output's own size; frames of another
  // geometry replace it as they come.
  if (!fit_source(settings.width, settings.height, true)) {
    error = kFitUnavailable;
    return false;
  }
  return true;
}

bool LibavVideoWriter::fit_source(std::uint32_t width, std::uint32_t height, bool bgra) {
  if (scaler_ != nullptr && width == fit_width_ && height == fit_height_ && bgra == fit_bgra_) return true;
  scaler_ = sws_getCachedContext(scaler_, static_cast<int>(width), static_cast<int>(height),
                                 bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA, codec_->width, codec_->height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  // Full-range RGB into BT.709 video range, as the stream is tagged (the
  // scaler's own default is BT.601).
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  if (sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    return false;
  }
  fit_width_ = width;
  fit_height_ = height;
  fit_bgra_ = bgra;
  return true;
}

bool LibavVideoWriter::start(std::string& error) {
  if (format_ == nullptr || started_) {
    error = format_ == nullptr ? "The MP4 writer is closed." : "The MP4 writer has already started.";
    return false;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", kMovieFlags, 0);
  av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
  const int written = avformat_write_header(format_, &options);
  av_dict_free(&options);
  if (written < 0) {
    error = av_error_text(written);
    return false;
  }
  avio_flush(format_->pb);
  started_ = true;
  return true;
}

bool LibavVideoWriter::append(const SourceImage& image, const CropRect& crop, double seconds) {
  if (!started_ || finished_ || format_ == nullptr || write_error_ != 0) return false;
  if (image.pixels == nullptr || image.row_bytes < std::size_t{image.width} * 4u ||
      image.row_bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  const bool crop_inside = crop.width >= 2 && crop.height >= 2 && crop.x <= image.width &&
                           crop.y <= image.height && image.width - crop.x >= crop.width &&
                           image.height - crop.y >= crop.height;
  if (!crop_inside || !std::isfinite(seconds) || seconds < 0.0) return false;
  const double ticks = seconds * static_cast<double>(kClockRate) + 0.5;
  if (ticks >= 9.0e15) return false;
  const auto pts = static_cast<std::int64_t>(veva_varu::numeric::f64_to_usize_saturating(ticks));
  if (pts <= last_pts_) return false;

  if (!fit_source(crop.width, crop.height, image.bgra)) return false;
  // The encoder may still hold the previous picture: a fresh buffer then,
  // the same one otherwise.
  if (av_frame_make_writable(frame_) < 0) return false;
  const std::uint8_t* const rows[1] = {image.pixels + std::size_t{crop.y} * image.row_bytes + std::size_t{crop.x} * 4u};
  const int strides[1] = {static_cast<int>(image.row_bytes)};
  if (sws_scale(scaler_, rows, strides, 0, static_cast<int>(crop.height), frame_->data, frame_->linesize) !=
      codec_->height) {
    return false;
  }
  frame_->pts = pts;
  if (avcodec_send_frame(codec_, frame_) < 0) return false;
  last_pts_ = pts;
  return drain();
}

bool LibavVideoWriter::drain() {
  for (;;) {
    const int received = avcodec_receive_packet(codec_, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      write_error_ = received;
      return false;
    }
    // The muxer takes a sample's length from the next one; the last one
    // lasts a nominal frame.
    packet_->duration = frame_ticks_;
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    const int written = av_write_frame(format_, packet_);
    av_packet_unref(packet_);
    if (written < 0) {
      write_error_ = written;
      return false;
    }
  }
}

bool LibavVideoWriter::finish(std::string& error) {
  if (!started_ || finished_ || format_ == nullptr) {
    error = format_ == nullptr || finished_ ? "The MP4 writer is closed." : "The MP4 writer was not started.";
    return false;
  }
  finished_ = true;
  if (write_error_ == 0) {
    const int flushed = avcodec_send_frame(codec_, nullptr);
    if (flushed < 0) {
      write_error_ = flushed;
    } else {
      drain();
    }
  }
  if (write_error_ == 0) {
    const int trailer = av_write_trailer(format_);
    if (trailer < 0) write_error_ = trailer;
  }
  const int closed = avio_closep(&format_->pb);
  if (write_error_ == 0 && closed < 0) write_error_ = closed;
  const int failure = write_error_;
  close();
  if (failure != 0) {
    error = av_error_text(failure);
    return false;
  }
  return true;
}

void LibavVideoWriter::close() {
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
  if (format_ != nullptr) {
    if (format_->pb != nullptr) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
  }
  stream_ = nullptr;
}

}  // namespace

std::unique_ptr<VideoWriter> open_video_writer(const WriterSettings& settings, std::string& error) {
  auto writer = std::make_unique<LibavVideoWriter>();
  if (!writer->open(settings, error)) {
    // A writer that could not be made leaves no file behind.
    const bool created = writer->created_file();
    writer.reset();
    if (created) std::remove(settings.path.c_str());
    return nullptr;
  }
  return writer;
}

}  // namespace qorv_native::recording
