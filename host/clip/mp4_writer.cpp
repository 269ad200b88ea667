// The MP4 clip: H.264 (libx264 when libavcodec has it) in yuv420p and AAC (FFmpeg's own encoder),
// with the index at the front (faststart) so a browser plays it while it loads.
//
// Chosen: each device pixel is an even-sized block and the colour conversion is done here per
// device pixel, so every 2x2 colour sample covers one device colour and no colour bleeds into a
// neighbour; the colours are BT.709 (limited range) and the stream says so, as players assume
// BT.709 for a picture this size anyway. The sound keeps the device's 22050 Hz (AAC carries it and
// browsers play it), so nothing is resampled.
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/clip/clip_writer.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace clip {
namespace {

constexpr int kRate = 22050;

std::string averror(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(e, buf, sizeof buf);
  return buf;
}

class Mp4Writer : public Writer {
 public:
  ~Mp4Writer() override { close(); }

  bool open(const std::string& path, int fps, int scale, std::string* encoder) {
    scale_ = scale;
    width_ = kWidth * scale;
    height_ = kHeight * scale;
    if (check(avformat_alloc_output_context2(&oc_, nullptr, "mp4", path.c_str()))) return false;

    const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
    if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!vc) return fail("this FFmpeg has no H.264 encoder");
    *encoder = vc->name;
    video_ = avcodec_alloc_context3(vc);
    video_->width = width_;
    video_->height = height_;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    // Stamped in milliseconds of the device's clock: frame-exact (no frame doubled or left out),
    // at the session's rate, a wait of the game that presents nothing held as long as it lasted.
    video_->time_base = AVRational{1, 1000};
    video_->framerate = AVRational{fps, 1};
    video_->gop_size = fps * 2;  // a key frame every 2 s: a player seeks quickly
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    video_->thread_count = 4;
    if (std::strcmp(vc->name, "libx264") == 0) {
      // Sharp: a low constant rate factor keeps the block edges; the flat pictures cost little.
      av_opt_set(video_->priv_data, "crf", "12", 0);
      av_opt_set(video_->priv_data, "preset", "fast", 0);
      av_opt_set(video_->priv_data, "tune", "animation", 0);
    }
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (check(avcodec_open2(video_, vc, nullptr))) return false;
    vs_ = avformat_new_stream(oc_, nullptr);
    if (check(avcodec_parameters_from_context(vs_->codecpar, video_))) return false;
    vs_->time_base = video_->time_base;
    vs_->avg_frame_rate = video_->framerate;

    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!ac) return fail("this FFmpeg has no AAC encoder");
    audio_ = avcodec_alloc_context3(ac);
    audio_->sample_rate = kRate;
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audio_->ch_layout, 2);
    audio_->bit_rate = 128000;
    audio_->time_base = AVRational{1, kRate};
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (check(avcodec_open2(audio_, ac, nullptr))) return false;
    as_ = avformat_new_stream(oc_, nullptr);
    if (check(avcodec_parameters_from_context(as_->codecpar, audio_))) return false;
    as_->time_base = audio_->time_base;

    if (check(avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE))) return false;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    int r = avformat_write_header(oc_, &opts);
    av_dict_free(&opts);
    if (check(r)) return false;

    picture_ = av_frame_alloc();
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width_;
    picture_->height = height_;
    if (check(av_frame_get_buffer(picture_, 0))) return false;
    sound_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return true;
  }

  bool frame(const uint8_t* rgb, uint64_t startMs, uint64_t endMs) override {
    if (check(av_frame_make_writable(picture_))) return false;
    const int s = scale_, h = s / 2;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = rgb + 3 * (y * kWidth + x);
        // BT.709, limited range, rounded.
        double r = p[0], g = p[1], b = p[2];
        double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        uint8_t Y = clamp(16 + luma * 219 / 255 + 0.5);
        uint8_t U = clamp(128 + (b - luma) / 1.8556 * 224 / 255 + 0.5);
        uint8_t V = clamp(128 + (r - luma) / 1.5748 * 224 / 255 + 0.5);
        for (int j = 0; j < s; ++j)
          std::memset(picture_->data[0] + (y * s + j) * picture_->linesize[0] + x * s, Y, s);
        for (int j = 0; j < h; ++j) {
          std::memset(picture_->data[1] + (y * h + j) * picture_->linesize[1] + x * h, U, h);
          std::memset(picture_->data[2] + (y * h + j) * picture_->linesize[2] + x * h, V, h);
        }
      }
    picture_->pts = static_cast<int64_t>(startMs);
    picture_->pkt_duration = static_cast<int64_t>(endMs - startMs);
    return encode(video_, vs_, picture_);
  }

  bool audio(const int16_t* samples, int frames) override {
    pending_.insert(pending_.end(), samples, samples + 2 * frames);
    return drainAudio(false);
  }

  bool finish() override {
    bool ok = drainAudio(true) && encode(video_, vs_, nullptr) && encode(audio_, as_, nullptr);
    // The trailer moves the index to the front (it reads the file back and writes it again).
    if (ok) ok = !check(av_write_trailer(oc_));
    if (ok && oc_->pb && oc_->pb->error) ok = !check(oc_->pb->error);
    if (oc_ && oc_->pb) {
      int r = avio_closep(&oc_->pb);
      if (ok && r < 0) ok = !check(r);
    }
    return ok;
  }

 private:
  int scale_ = 4, width_ = 0, height_ = 0;
  AVFormatContext* oc_ = nullptr;
  AVCodecContext *video_ = nullptr, *audio_ = nullptr;
  AVStream *vs_ = nullptr, *as_ = nullptr;
  AVFrame *picture_ = nullptr, *sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t samples_ = 0;
  std::vector<int16_t> pending_;  // interleaved stereo, not yet encoded

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  // True when r is an error (then error_ says it).
  bool check(int r) {
    if (r >= 0) return false;
    error_ = averror(r);
    if (r == AVERROR(ENOSPC) || r == AVERROR(EFBIG) || r == AVERROR(EIO) || r == AVERROR(EDQUOT))
      errno_ = AVUNERROR(r);
    else if (errno_ == 0)
      errno_ = EIO;
    return true;
  }

  bool drainAudio(bool last) {
    const int n = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    size_t at = 0;
    while (pending_.size() - at >= static_cast<size_t>(2 * n) || (last && pending_.size() > at)) {
      int count = static_cast<int>(std::min<size_t>(n, (pending_.size() - at) / 2));
      av_frame_unref(sound_);
      sound_->format = AV_SAMPLE_FMT_FLTP;
      sound_->nb_samples = count;
      sound_->sample_rate = kRate;
      if (check(av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout))) return false;
      if (check(av_frame_get_buffer(sound_, 0))) return false;
      auto* l = reinterpret_cast<float*>(sound_->data[0]);
      auto* r = reinterpret_cast<float*>(sound_->data[1]);
      for (int i = 0; i < count; ++i) {
        l[i] = pending_[at + 2 * i] / 32768.0f;
        r[i] = pending_[at + 2 * i + 1] / 32768.0f;
      }
      at += 2 * count;
      sound_->pts = samples_;
      samples_ += count;
      if (!encode(audio_, as_, sound_)) return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    return true;
  }

  bool encode(AVCodecContext* c, AVStream* st, AVFrame* f) {
    if (check(avcodec_send_frame(c, f))) return false;
    for (;;) {
      int r = avcodec_receive_packet(c, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (check(r)) return false;
      av_packet_rescale_ts(packet_, c->time_base, st->time_base);
      packet_->stream_index = st->index;
      r = av_interleaved_write_frame(oc_, packet_);
      if (r >= 0 && oc_->pb->error) r = oc_->pb->error;
      if (check(r)) return false;
    }
  }

  void close() {
    if (oc_ && oc_->pb) avio_closep(&oc_->pb);
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    avformat_free_context(oc_);
    oc_ = nullptr;
  }
};

}  // namespace

std::unique_ptr<Writer> makeMp4(const std::string& path, int fps, int scale, std::string* encoder,
                                std::string* why) {
  av_log_set_level(AV_LOG_QUIET);  // a failure is told in one line of ours
  auto w = std::make_unique<Mp4Writer>();
  if (!w->open(path, fps, scale, encoder)) {
    *why = w->error();
    return nullptr;
  }
  return w;
}

}  // namespace clip
