// Clips made by --export, read back by independent decoders: FFmpeg's own H.264 and AAC decoders
// for the MP4, giflib for the GIF. Each decoded frame must be the range's own frame (nearest to
// it of all the range's --dump-frame pictures, and close to it), none missing or doubled; the
// MP4's sound must have the levels of --audio-out's over the same frames; the range ends by default
// where the recording's run ended. What --export refuses and how it fails are
// export_refusals_test.cpp's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/clip/clip_writer.h"
#include "host/process.h"
#include "support/device_fixture.h"
#include "support/png_read.h"
#include "tests/clip/clip_fixture.h"
extern "C" {
#include <gif_lib.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

namespace fs = std::filesystem;
using namespace cliptest;
constexpr int W = 240, H = 320;
using Picture = std::vector<uint8_t>;  // W x H x 3

bool readPng(const std::string& path, Picture* out) {
  unsigned w = 0, h = 0;
  *out = readPngRgb(path, &w, &h);
  return !out->empty() && w == W && h == H;
}

double mse(const Picture& a, const Picture& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * double(a[i] - b[i]);
  return s / a.size();
}
double psnr(const Picture& a, const Picture& b) {
  double m = mse(a, b);
  return m == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / m);
}

// The range's frames as --dump-frame writes them, the trace's ticks and the WAV of the run.
struct Reference {
  std::vector<Picture> frames;  // kFrom..kTo
  std::vector<uint32_t> ticks;  // E(n) for n = 0..kTo
  std::vector<int16_t> wav;     // the whole run's sound, interleaved stereo
};

const Reference& reference() {
  static Reference ref = [] {
    Reference r;
    std::string dir = scratch("reference");
    std::vector<std::string> args = {"--headless",       "--replay",          kRecording,
                                     "--frames",         std::to_string(kTo), "--trace",
                                     dir + "/trace.txt", "--audio-out",       dir + "/run.wav"};
    for (uint64_t n = kFrom; n <= kTo; ++n)
      args.push_back("--dump-frame=" + std::to_string(n) + ":" + dir + "/" + std::to_string(n) +
                     ".png");
    auto run = proc::run(args, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    for (uint64_t n = kFrom; n <= kTo; ++n) {
      Picture p;
      EXPECT_TRUE(readPng(dir + "/" + std::to_string(n) + ".png", &p)) << n;
      r.frames.push_back(p);
    }
    r.ticks.push_back(0);
    for (auto& l : proc::lines(proc::slurp(dir + "/trace.txt"))) {
      unsigned long long n;
      unsigned tick, crc;
      if (std::sscanf(l.c_str(), "frame %llu %u %x", &n, &tick, &crc) == 3) r.ticks.push_back(tick);
    }
    std::string wav = proc::slurp(dir + "/run.wav");
    if (wav.size() > 44) {
      r.wav.resize((wav.size() - 44) / 2);
      std::memcpy(r.wav.data(), wav.data() + 44, r.wav.size() * 2);
    }
    return r;
  }();
  return ref;
}

// Every decoded frame is its own frame: the nearest of the range's pictures and within the PSNR
// asked. `shown[i]` is the range's index each decoded frame stands for.
void expectOwnFrames(const std::vector<Picture>& decoded, const std::vector<size_t>& shown,
                     double minPsnr) {
  const auto& ref = reference().frames;
  ASSERT_EQ(decoded.size(), shown.size());
  double lowest = 99;
  for (size_t i = 0; i < decoded.size(); ++i) {
    size_t own = shown[i];
    double d = mse(decoded[i], ref[own]);
    lowest = std::min(lowest, psnr(decoded[i], ref[own]));
    EXPECT_GE(psnr(decoded[i], ref[own]), minPsnr) << "decoded frame " << i;
    for (size_t j = 0; j < ref.size(); ++j) {
      if (ref[j] == ref[own]) continue;
      EXPECT_LT(d, mse(decoded[i], ref[j])) << "decoded frame " << i << " is nearer frame "
                                            << kFrom + j << " than its own " << kFrom + own;
    }
  }
  std::printf("lowest PSNR of a decoded frame against its own: %.1f dB\n", lowest);
}

proc::Result exportClip(const std::string& dir, const std::string& out,
                        std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--replay", kRecording,         "--export",
                                   out,        "--from",           std::to_string(kFrom),
                                   "--to",     std::to_string(kTo)};
  args.insert(args.end(), more.begin(), more.end());
  return proc::run(args, dir, {}, 120);
}

// The MP4 decoded by FFmpeg: its pictures (each device pixel the mean of its block) and its sound.
struct Decoded {
  std::vector<Picture> frames;
  std::vector<float> sound;       // interleaved stereo
  std::vector<int64_t> startsMs;  // each picture's time stamp, in milliseconds
  int width = 0, height = 0, rate = 0;
  std::string pixFmt, video, audio;
};

Decoded decodeMp4(const std::string& path, int scale) {
  Decoded out;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fc, nullptr);
  AVCodecContext* ctx[2] = {nullptr, nullptr};
  int vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int ai = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  for (int k = 0; k < 2; ++k) {
    int i = k == 0 ? vi : ai;
    if (i < 0) continue;
    const AVCodec* c = avcodec_find_decoder(fc->streams[i]->codecpar->codec_id);
    if (!c) continue;
    ctx[k] = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(ctx[k], fc->streams[i]->codecpar);
    avcodec_open2(ctx[k], c, nullptr);
    (k == 0 ? out.video : out.audio) = c->name;
  }
  SwsContext* sws = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&](int k) {
    while (avcodec_receive_frame(ctx[k], f) == 0) {
      if (k == 1) {
        out.rate = f->sample_rate;
        for (int s = 0; s < f->nb_samples; ++s)
          for (int c = 0; c < 2; ++c) out.sound.push_back(reinterpret_cast<float*>(f->data[c])[s]);
        continue;
      }
      out.width = f->width;
      out.height = f->height;
      out.startsMs.push_back(
          av_rescale_q(f->best_effort_timestamp, fc->streams[vi]->time_base, AVRational{1, 1000}));
      out.pixFmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
      if (!sws) {
        sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                             f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        // The stream's own colour matrix (BT.709, limited range).
        const int* coef = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws, coef, 0, coef, 1, 0, 1 << 16, 1 << 16);
      }
      std::vector<uint8_t> rgb(size_t(f->width) * f->height * 3);
      uint8_t* dst[1] = {rgb.data()};
      int stride[1] = {f->width * 3};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
      Picture p(W * H * 3);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) {
            int sum = 0;
            for (int j = 0; j < scale; ++j)
              for (int i = 0; i < scale; ++i)
                sum += rgb[((size_t(y) * scale + j) * f->width + x * scale + i) * 3 + c];
            p[(y * W + x) * 3 + c] =
                static_cast<uint8_t>((sum + scale * scale / 2) / (scale * scale));
          }
      out.frames.push_back(std::move(p));
    }
  };
  while (av_read_frame(fc, pkt) >= 0) {
    int k = pkt->stream_index == vi ? 0 : pkt->stream_index == ai ? 1 : -1;
    if (k >= 0 && ctx[k]) {
      avcodec_send_packet(ctx[k], pkt);
      take(k);
    }
    av_packet_unref(pkt);
  }
  for (int k = 0; k < 2; ++k)
    if (ctx[k]) {
      avcodec_send_packet(ctx[k], nullptr);
      take(k);
      avcodec_free_context(&ctx[k]);
    }
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avformat_close_input(&fc);
  return out;
}

// The loudness of each 100 ms of a stereo signal (full scale 1).
std::vector<double> levels(const std::vector<double>& s, size_t from, size_t frames) {
  std::vector<double> out;
  const size_t window = 2205;
  for (size_t at = from; at + window <= from + frames && 2 * (at + window) <= s.size();
       at += window) {
    double sum = 0;
    for (size_t i = 2 * at; i < 2 * (at + window); ++i) sum += s[i] * s[i];
    out.push_back(std::sqrt(sum / (2 * window)));
  }
  return out;
}

// The MP4 required to keep each device pixel within this PSNR of its --dump-frame picture: an
// 8-bit yuv420p round trip of flat blocks at CRF 12 gives 50 dB or more; a frame off by one (the
// cycles 2 pixels further, the grid turned) falls below 38.
constexpr double kMp4Psnr = 40;

TEST(Export, Mp4FramesAreTheRangesOwnAndItsSoundTheRunsLevels) {
  std::string dir = scratch("mp4");
  auto run = exportClip(dir, dir + "/clip.mp4");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no terminal: no progress line
  Decoded d = decodeMp4(dir + "/clip.mp4", 4);
  EXPECT_EQ(d.video, "h264");
  EXPECT_EQ(d.audio, "aac");
  EXPECT_EQ(d.width, 960);
  EXPECT_EQ(d.height, 1280);
  EXPECT_EQ(d.pixFmt, "yuv420p");
  // The rate: each picture's time stamp below (the stream's average rate counts the waits).
  std::vector<size_t> shown;
  for (size_t i = 0; i < d.frames.size(); ++i) shown.push_back(i);
  ASSERT_EQ(d.frames.size(), kTo - kFrom + 1);
  expectOwnFrames(d.frames, shown, kMp4Psnr);
  // Each picture comes when its frame came on the device's clock: the frame before's end, so the
  // intro's waits last as long as on the desktop.
  const Reference& r = reference();
  ASSERT_EQ(d.startsMs.size(), d.frames.size());
  for (size_t i = 0; i < d.startsMs.size(); ++i)
    EXPECT_EQ(d.startsMs[i], int64_t(r.ticks[kFrom - 1 + i]) - int64_t(r.ticks[kFrom - 1]))
        << "frame " << kFrom + i;

  // The sound: the WAV's samples from the clock at frame kFrom - 1 to the clock at kTo.
  const Reference& ref = reference();
  ASSERT_GT(ref.ticks.size(), kTo);
  size_t a = size_t(ref.ticks[kFrom - 1]) * 22050 / 1000, b = size_t(ref.ticks[kTo]) * 22050 / 1000;
  ASSERT_LE(2 * b, ref.wav.size());
  std::vector<double> wav(ref.wav.begin(), ref.wav.end());
  for (auto& v : wav) v /= 32768.0;
  std::vector<double> mp4(d.sound.begin(), d.sound.end());
  EXPECT_EQ(d.rate, 22050);
  // AAC's frames of 1024 samples: the decoded sound is the range's within one frame.
  EXPECT_NEAR(double(mp4.size() / 2), double(b - a), 1024 + 1);
  // As long as the pictures: the clock's span, E(kTo) - E(kFrom - 1).
  EXPECT_NEAR(double(mp4.size() / 2) / 22050, (ref.ticks[kTo] - ref.ticks[kFrom - 1]) / 1000.0,
              1024.0 / 22050 + 0.001);
  auto want = levels(wav, a, b - a), got = levels(mp4, 0, b - a);
  ASSERT_GE(want.size(), 15u);
  double loudest = 0;
  for (double v : want) loudest = std::max(loudest, v);
  ASSERT_GT(loudest, 0.01) << "the fixture's range must have sound";
  size_t n = std::min(want.size(), got.size());
  EXPECT_GE(n + 1, want.size());
  for (size_t i = 0; i < n; ++i)
    EXPECT_NEAR(got[i], want[i], 0.05 * loudest + 0.002) << "100 ms window " << i;
}

// The GIF read by giflib, its frames composed as a viewer does (each drawn over the last, its
// transparent pixels leaving what was there); each covers the device frames up to the one its
// delays end at.
TEST(Export, GifFramesAreTheRangesOwnWithDelaysSummingToItsLength) {
  std::string dir = scratch("gif");
  auto run = exportClip(dir, dir + "/clip.gif", {"--scale", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  int err = 0;
  GifFileType* gif = DGifOpenFileName((dir + "/clip.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  const int s = 3;
  ASSERT_EQ(gif->SWidth, W * s);
  ASSERT_EQ(gif->SHeight, H * s);
  const auto& ref = reference().frames;
  std::vector<uint8_t> canvas(size_t(W) * s * H * s * 3, 0);
  std::vector<Picture> decoded;
  std::vector<size_t> shown;
  uint64_t hundredths = 0, covered = 0;  // the device frames shown so far
  int small = 0;                         // frames after the first of less than a quarter
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& im = gif->SavedImages[k];
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    ASSERT_NE(map, nullptr);
    const auto& d = im.ImageDesc;
    ASSERT_LE(d.Left + d.Width, W * s);
    ASSERT_LE(d.Top + d.Height, H * s);
    if (k > 0 && size_t(d.Width) * d.Height < size_t(W * s) * H * s / 4) ++small;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        int c = im.RasterBits[y * d.Width + x];
        if (c == gcb.TransparentColor) continue;
        ASSERT_LT(c, map->ColorCount);
        uint8_t* q = &canvas[(size_t(d.Top + y) * W * s + d.Left + x) * 3];
        q[0] = map->Colors[c].Red;
        q[1] = map->Colors[c].Green;
        q[2] = map->Colors[c].Blue;
      }
    // The device frames this one covers end where its delays do.
    ASSERT_GT(gcb.DelayTime, 0);
    hundredths += gcb.DelayTime;
    const auto& ticks = reference().ticks;
    const uint64_t t0 = ticks[kFrom - 1];
    auto endOf = [&](uint64_t i) { return (ticks[kFrom + i - 1] - t0) / 10; };  // i frames in
    uint64_t end = covered;
    while (end < kTo - kFrom + 1 && endOf(end + 1) <= hundredths) ++end;
    ASSERT_EQ(endOf(end), hundredths) << "GIF frame " << k << " ends between device frames";
    Picture p(W * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        std::memcpy(&p[(y * W + x) * 3], &canvas[(size_t(y) * s * W * s + x * s) * 3], 3);
    for (uint64_t f = covered; f < end; ++f) {
      decoded.push_back(p);
      shown.push_back(f);
    }
    covered = end;
  }
  const int images = gif->ImageCount;
  DGifCloseFile(gif, &err);
  EXPECT_EQ(covered, kTo - kFrom + 1);
  EXPECT_EQ(hundredths, (reference().ticks[kTo] - reference().ticks[kFrom - 1]) / 10)
      << "the delays sum to the clip's true length";
  EXPECT_LT(images, int(kTo - kFrom + 1)) << "still frames lengthen the one before";
  EXPECT_GE(small, (images - 1) * 3 / 4) << "each frame only the rectangle that changed";
  expectOwnFrames(decoded, shown, 45);
  // The game's pictures have few colours: the GIF keeps them exactly.
  for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], ref[shown[i]]) << i;
}

// Frames on from the clock at the frame before to their own (the clock rule's ends at `fps` with
// no reads, then a wait of the game that presented nothing).
TEST(Export, GifDelaysAreHundredthsSummingToTheTrueLength) {
  struct Case {
    int fps;
    std::vector<int> first;
  };
  for (const Case& c : {Case{30, {3, 3, 4, 3, 3, 4}}, Case{25, {4, 4, 4}}, Case{60, {1, 2, 2, 1}},
                        Case{100, {1, 1, 1}}, Case{7, {14, 14, 14, 15}}}) {
    auto end = [&](uint64_t k) { return k * 1000 / c.fps; };  // E(k) without reads
    for (size_t k = 0; k < c.first.size(); ++k)
      EXPECT_EQ(clip::gifDelay(end(k), end(k + 1)), c.first[k]) << c.fps << " fps, frame " << k + 1;
    uint64_t sum = 0;
    for (uint64_t k = 1; k <= 1234; ++k) sum += clip::gifDelay(end(k - 1), end(k));
    EXPECT_EQ(sum, 1234 * 100 / c.fps) << c.fps;
  }
  // A second's wait after 33 ms: the frame stays up 1.03 s.
  EXPECT_EQ(clip::gifDelay(33, 1034), 100);
  EXPECT_EQ(clip::gifDelay(0, 33) + clip::gifDelay(33, 1034) + clip::gifDelay(1034, 1067), 106);
}

// A recording with an end line: its range ends there by default (its last event is long before).
TEST(Export, TheRangeEndsWhereTheRecordingsRunEndedByDefault) {
  std::string dir = scratch("ended");
  const std::string ended = dir + "/ended.txt";
  std::ofstream(ended) << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 device=portrait16 "
                          "version=1.0.0\n5 key down left\n# zyrn-end frame=40 stop=input\n";
  auto run = proc::run(
      {"--replay", ended, "--export", dir + "/c.gif", "--from", "30", "--trace", dir + "/t.txt"},
      dir, {}, 60);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir + "/c.gif"));
  long last = 0;
  for (auto& l : proc::lines(proc::slurp(dir + "/t.txt")))
    if (l.rfind("frame ", 0) == 0) last = std::stol(l.substr(6));
  EXPECT_EQ(last, 40);
}

}  // namespace
