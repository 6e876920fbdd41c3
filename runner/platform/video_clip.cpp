// Test and benchmark support of the video layer: small clips written with the libav encoders
// (raw YUYV422 frames and 16-bit PCM) and the scaler's own YUYV422-to-RGBA conversion.
#include <cmath>
#include <vector>

#include "platform/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace plat {

namespace {

// Encodes small test clips through libav and converts YUYV422 pictures to RGBA with libswscale.
// Video_WriteClip does one clip in a single call: it opens the encoders, writes the header, feeds
// pictures and a generated tone in turn, flushes the encoders and writes the trailer. ClipWriter
// holds the libav objects of that call, so a return at a failed step still frees them, and its
// Drain moves finished packets from an encoder to the muxer. The scaler functions stand apart from
// the writer: a scaler is made for one size, run on tightly packed pictures and freed by its
// caller.
struct ClipWriter {
  AVFormatContext* out = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~ClipWriter() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (out != nullptr) {
      // avformat_free_context does not close the file, so it is closed while the context still
      // holds pb. pb is null when the clip failed before avio_open.
      if (out->pb != nullptr) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  // Runs after every send. One frame may give no packet or several, so it reads until the encoder
  // wants more input (EAGAIN) or has been flushed (EOF); both count as success.
  bool Drain(AVCodecContext* c, AVStream* st) {
    for (;;) {
      const int r = avcodec_receive_packet(c, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // The muxer may replace the stream's time base when the header is written. At 25 fps, pts 3
      // becomes 120 in a stream that counts milliseconds.
      av_packet_rescale_ts(packet, c->time_base, st->time_base);
      packet->stream_index = st->index;
      // This call takes over the packet's data and leaves the packet blank, so the same one serves
      // the next turn.
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
  }
};

AVCodecContext* NewEncoder(AVCodecID id) {
  const AVCodec* codec = avcodec_find_encoder(id);
  return codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
}

}  // namespace

bool Video_WriteClip(const char* path, const char* format, int32_t width, int32_t height, int32_t frames, int32_t fps,
                     const uint8_t* yuyv, int32_t audioFrames, std::string* error) {
  ClipWriter w;
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (avformat_alloc_output_context2(&w.out, nullptr, format, path) < 0 || w.out == nullptr) return fail("no muxer");
  if (frames > 0) {
    w.video = NewEncoder(AV_CODEC_ID_RAWVIDEO);
    if (w.video == nullptr) return fail("no rawvideo encoder");
    w.video->width = width;
    w.video->height = height;
    w.video->pix_fmt = AV_PIX_FMT_YUYV422;
    w.video->time_base = AVRational{1, fps};
    w.video->framerate = AVRational{fps, 1};
    if (avcodec_open2(w.video, w.video->codec, nullptr) < 0) return fail("rawvideo encoder");
    w.videoStream = avformat_new_stream(w.out, nullptr);
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
    w.videoStream->time_base = w.video->time_base;
  }
  if (audioFrames > 0) {
    w.audio = NewEncoder(AV_CODEC_ID_PCM_S16LE);
    if (w.audio == nullptr) return fail("no PCM encoder");
    w.audio->sample_fmt = AV_SAMPLE_FMT_S16;
    w.audio->sample_rate = 48000;
    av_channel_layout_default(&w.audio->ch_layout, 2);
    w.audio->time_base = AVRational{1, 48000};
    if (avcodec_open2(w.audio, w.audio->codec, nullptr) < 0) return fail("PCM encoder");
    w.audioStream = avformat_new_stream(w.out, nullptr);
    avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    w.audioStream->time_base = w.audio->time_base;
  }
  if (avio_open(&w.out->pb, path, AVIO_FLAG_WRITE) < 0) return fail("cannot write the file");
  if (avformat_write_header(w.out, nullptr) < 0) return fail("header");
  // YUYV422 takes two bytes a pixel: a 4x2 picture has 16 bytes, and picture i starts at 16 * i.
  const size_t frameBytes = size_t(width) * 2 * size_t(height);
  const int32_t chunk = 1024;
  int32_t audioDone = 0;
  // The longer stream sets the end: past the last picture, i only moves the audio limit on.
  // Without pictures one pass writes all the audio.
  for (int32_t i = 0; i < frames || audioDone < audioFrames; ++i) {
    if (i < frames) {
      // The encoder may still hold the last buffer, so each frame gets a new one.
      av_frame_unref(w.frame);
      w.frame->format = AV_PIX_FMT_YUYV422;
      w.frame->width = width;
      w.frame->height = height;
      if (av_frame_get_buffer(w.frame, 0) < 0) return fail("frame");
      // libav may pad its rows for alignment, while the source rows are packed, hence the copy by
      // row.
      for (int32_t row = 0; row < height; ++row)
        memcpy(w.frame->data[0] + size_t(row) * w.frame->linesize[0], yuyv + frameBytes * i + size_t(row) * width * 2,
               size_t(width) * 2);
      w.frame->pts = i;
      if (avcodec_send_frame(w.video, w.frame) < 0 || !w.Drain(w.video, w.videoStream)) return fail("video frame");
    }
    // Audio up to the end of this video frame (all of it when there is no video).
    const int64_t until = frames > 0 ? std::min<int64_t>(audioFrames, int64_t(i + 1) * 48000 / fps) : audioFrames;
    // At 30 fps the first picture covers 1600 samples, sent as 1024 and 576.
    while (audioDone < until) {
      const int32_t n = int32_t(std::min<int64_t>(chunk, until - audioDone));
      av_frame_unref(w.frame);
      w.frame->format = AV_SAMPLE_FMT_S16;
      w.frame->sample_rate = 48000;
      av_channel_layout_default(&w.frame->ch_layout, 2);
      w.frame->nb_samples = n;
      if (av_frame_get_buffer(w.frame, 0) < 0) return fail("audio frame");
      auto* samples = reinterpret_cast<int16_t*>(w.frame->data[0]);
      for (int32_t k = 0; k < n; ++k) {
        // The phase comes from the sample's place in the whole clip, so the tone runs on unbroken
        // across chunks.
        const int16_t v = int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(audioDone + k) / 48000.0));
        samples[2 * k] = samples[2 * k + 1] = v;
      }
      w.frame->pts = audioDone;
      audioDone += n;
      if (avcodec_send_frame(w.audio, w.frame) < 0 || !w.Drain(w.audio, w.audioStream)) return fail("audio");
    }
  }
  // A null frame flushes an encoder; its last packets must be written before the trailer.
  if (w.video != nullptr && (avcodec_send_frame(w.video, nullptr) < 0 || !w.Drain(w.video, w.videoStream)))
    return fail("video end");
  if (w.audio != nullptr && (avcodec_send_frame(w.audio, nullptr) < 0 || !w.Drain(w.audio, w.audioStream)))
    return fail("audio end");
  if (av_write_trailer(w.out) < 0) return fail("trailer");
  return true;
}

struct VideoScaler {
  SwsContext* context = nullptr;
  int32_t width = 0, height = 0;
};

VideoScaler* Video_ScalerNew(int32_t width, int32_t height) {
  auto* s = new VideoScaler;
  s->width = width;
  s->height = height;
  s->context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr,
                              nullptr, nullptr);
  return s;
}

void Video_ScalerRun(VideoScaler* s, const uint8_t* yuyv, uint8_t* rgba) {
  const uint8_t* in[4] = {yuyv, nullptr, nullptr, nullptr};
  const int inStride[4] = {s->width * 2, 0, 0, 0};
  uint8_t* out[4] = {rgba, nullptr, nullptr, nullptr};
  const int outStride[4] = {s->width * 4, 0, 0, 0};
  sws_scale(s->context, in, inStride, 0, s->height, out, outStride);
}

void Video_ScalerFree(VideoScaler* s) {
  if (s == nullptr) return;
  sws_freeContext(s->context);
  delete s;
}

}  // namespace plat
