// Platform video playback over libavformat, libavcodec, libswscale and libswresample: the
// session thread (demux, decode, pacing, seek) and the null form.
//
// The session thread owns every libav object after open. Requests from other threads go through
// a small queue under the session's lock; the thread takes them between frames and while it
// waits for a frame's time, so a pause, seek or close is answered within one wait slice.
#include "platform/video.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace plat {

namespace {

// Only these protocols may be opened: file for the game's own clips, the rest for streaming.
// Others (concat:, subfile:, pipe:, data:, crypto: ...) would reach files and descriptors that
// the runner's file confinement does not see.
constexpr const char* kProtocolWhitelist = "file,http,https,tcp,tls";
// The longest the thread waits before it looks at its requests and the clock again (100 ns):
// small enough that requests are answered promptly and a hand-driven clock is followed.
constexpr int64_t kWaitSlice = 20000;
// Audio is handed on this far ahead of its time, so the sound stream never runs dry.
constexpr int64_t kAudioLead = 2000000;
constexpr int64_t kTicksPerSecond = 10000000;
// A named pipe is read through a descriptor of the session's own, opened without waiting for a
// writer (opening it the usual way waits on the main thread until one comes, for ever). The open
// waits this long for its first bytes, and while it probes, for each further bytes, in slices that
// a stop signal or the caller's limit (VideoSink::openEnds) may end.
constexpr int kPipeWaitMs = 2000;
constexpr int kPipeSliceMs = 100;
constexpr int kPipeBufferBytes = 32768;

int64_t ClockNow() {
  const ClockOps& c = Clock_Ops();
  const int64_t f = c.frequency();
  if (f <= 0) return c.tickMs() * 10000;
  const int64_t n = c.counter();
  return n / f * kTicksPerSecond + n % f * kTicksPerSecond / f;
}

struct Request {
  enum Kind { kStart, kPause, kClose } kind;
  int64_t position;
};

// One decoded frame waiting for its time.
struct Pending {
  bool video = false;
  int64_t time = 0;  // presentation time, 100 ns
  int64_t end = 0;
  std::vector<uint8_t> bytes;  // YUYV rows, or floats
  int32_t audioFrames = 0;
};

}  // namespace

struct VideoSession {
  VideoSink sink;
  VideoInfo info;
  AVFormatContext* format = nullptr;
  AVCodecContext* videoCodec = nullptr;
  AVCodecContext* audioCodec = nullptr;
  int32_t videoStream = -1, audioStream = -1;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  std::mutex lock;
  std::condition_variable wake;
  std::deque<Request> requests;
  std::atomic<bool> closing{false};
  // While open() runs on the caller's thread: the sink's openEnds may end its waits.
  bool opening = false;
  NativeThread* thread = nullptr;
  // A named pipe's descriptor and the I/O context over it; -1 and null for other inputs.
  int pipeFd = -1;
  AVIOContext* pipeIo = nullptr;
  // A writer has had the pipe open: until then a read of nothing is no end (no writer came yet).
  bool pipeWritten = false;

  // Presentation clock: `base` is the position at wall time `since` while running; frozen at `base` else.
  std::mutex clockLock;
  bool running = false;
  bool known = false;
  int64_t base = 0, since = 0;

  // Thread state.
  enum Phase { kWaiting, kPlaying, kEnded, kFailed } phase = kWaiting;
  bool inputDone = false;  // demuxer at its end and decoders drained
  bool drainSent = false;
  int64_t skipUntil = 0;   // frames before this time are decoded but not shown (after a seek)
  int64_t lastEnd = 0;     // end time of the last frame handed on
  std::deque<Pending> ready;

  int64_t Position() {
    std::lock_guard<std::mutex> hold(clockLock);
    if (!known) return -1;
    return running ? base + (ClockNow() - since) : base;
  }
  void SetClock(int64_t position, bool run) {
    std::lock_guard<std::mutex> hold(clockLock);
    base = position;
    since = ClockNow();
    running = run;
    known = true;
  }
  void Freeze() {
    std::lock_guard<std::mutex> hold(clockLock);
    if (running) base += ClockNow() - since;
    running = false;
  }
  void Post(int32_t type, uint32_t value = 0) {
    if (sink.event != nullptr) sink.event(sink.user, type, value);
  }
};

namespace {

int Interrupt(void* user) {
  auto* s = static_cast<VideoSession*>(user);
  if (s->closing.load()) return 1;
  return s->opening && s->sink.openEnds != nullptr && s->sink.openEnds(s->sink.user) ? 1 : 0;
}

// Reads a named pipe: waits for bytes in slices (the session's close or the open's limit end the
// wait); while the open probes, at most kPipeWaitMs without a byte.
int ReadPipe(void* user, uint8_t* bytes, int size) {
  auto* s = static_cast<VideoSession*>(user);
  int waitedMs = 0;
  for (;;) {
    const ssize_t n = read(s->pipeFd, bytes, size_t(size));
    if (n > 0) {
      s->pipeWritten = true;
      return int(n);
    }
    if (n == 0 && s->pipeWritten) return AVERROR_EOF;  // the writers have gone and nothing is left
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
    if (Interrupt(s) != 0) return AVERROR_EXIT;
    if (s->opening && waitedMs >= kPipeWaitMs) return AVERROR(ETIMEDOUT);
    // Until a writer comes the pipe polls as nothing; a writer's bytes or its leaving wake it.
    pollfd p{s->pipeFd, POLLIN, 0};
    if (poll(&p, 1, kPipeSliceMs) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) s->pipeWritten = true;
    waitedMs += kPipeSliceMs;
  }
}

// The local path of a "file:" URL (or of a URL naming no protocol); empty for other protocols.
std::string LocalPath(const char* url) {
  const std::string text = url;
  if (text.rfind("file:", 0) == 0) return text.substr(5);
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.find_first_not_of(
                                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon)
    return std::string();
  return text;
}

// A local input that is not a regular file: a named pipe gets a descriptor of the session's own
// (no error), anything else (a device, a socket) is refused with why. Regular and missing files
// are left to the library.
bool OpenSpecialInput(VideoSession* s, const char* url, std::string* why) {
  const std::string path = LocalPath(url);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  if (!S_ISFIFO(st.st_mode)) {
    *why = "not a regular file (a device or a socket)";
    return false;
  }
  s->pipeFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  if (s->pipeFd < 0 || fstat(s->pipeFd, &opened) != 0 || !S_ISFIFO(opened.st_mode)) {
    *why = "the named pipe could not be opened";
    return false;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kPipeBufferBytes));
  s->pipeIo = buffer != nullptr ? avio_alloc_context(buffer, kPipeBufferBytes, 0, s, ReadPipe, nullptr, nullptr) : nullptr;
  if (s->pipeIo == nullptr) {
    av_free(buffer);
    *why = "out of memory";
    return false;
  }
  s->format->pb = s->pipeIo;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

void FreePipe(VideoSession* s) {
  if (s->pipeIo != nullptr) {
    av_freep(&s->pipeIo->buffer);
    avio_context_free(&s->pipeIo);
  }
  if (s->pipeFd >= 0) close(s->pipeFd);
  s->pipeFd = -1;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

void FreeLibav(VideoSession* s) {
  avcodec_free_context(&s->videoCodec);
  avcodec_free_context(&s->audioCodec);
  if (s->format != nullptr) avformat_close_input(&s->format);
  FreePipe(s);
  sws_freeContext(s->scaler);
  s->scaler = nullptr;
  swr_free(&s->resampler);
  av_packet_free(&s->packet);
  av_frame_free(&s->frame);
}

AVCodecContext* OpenDecoder(AVStream* stream, std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    *error = "no decoder";
    return nullptr;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr || avcodec_parameters_to_context(c, stream->codecpar) < 0) {
    avcodec_free_context(&c);
    *error = "decoder set-up failed";
    return nullptr;
  }
  c->pkt_timebase = stream->time_base;
  const int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) {
    avcodec_free_context(&c);
    *error = AvError(r);
    return nullptr;
  }
  return c;
}

int64_t ToTicks(int64_t ts, AVRational base) {
  if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return av_rescale_q(ts, base, AVRational{1, int(kTicksPerSecond)});
}

// Moves the input to `position` (100 ns): the decoders and the queue start afresh, and frames before
// the position are decoded but not handed on.
void Seek(VideoSession* s, int64_t position) {
  const int64_t target = av_rescale(position, AV_TIME_BASE, kTicksPerSecond);
  avformat_seek_file(s->format, -1, INT64_MIN, target, target, 0);
  if (s->videoCodec != nullptr) avcodec_flush_buffers(s->videoCodec);
  if (s->audioCodec != nullptr) avcodec_flush_buffers(s->audioCodec);
  if (s->resampler != nullptr) swr_init(s->resampler);
  s->ready.clear();
  s->inputDone = s->drainSent = false;
  s->skipUntil = position;
  s->lastEnd = position;
}

bool TakeVideoFrame(VideoSession* s, AVFrame* f) {
  const int32_t W = s->info.width, H = s->info.height;
  if (f->width <= 0 || f->height <= 0 || f->width > kVideoMaxSide || f->height > kVideoMaxSide) return false;
  s->scaler = sws_getCachedContext(s->scaler, f->width, f->height, AVPixelFormat(f->format), W, H, AV_PIX_FMT_YUYV422,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (s->scaler == nullptr) return false;
  Pending p;
  p.video = true;
  AVStream* st = s->format->streams[s->videoStream];
  int64_t t = ToTicks(f->best_effort_timestamp, st->time_base);
  if (t == AV_NOPTS_VALUE) t = s->lastEnd;
  int64_t d = ToTicks(f->pkt_duration, st->time_base);
  if (d == AV_NOPTS_VALUE || d <= 0) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : AVRational{25, 1};
    d = av_rescale_q(1, av_inv_q(rate), AVRational{1, int(kTicksPerSecond)});
  }
  p.time = t;
  p.end = t + d;
  if (p.end <= s->skipUntil) return true;
  p.bytes.resize(size_t(s->info.stride) * size_t(H));
  uint8_t* planes[4] = {p.bytes.data(), nullptr, nullptr, nullptr};
  int strides[4] = {s->info.stride, 0, 0, 0};
  if (sws_scale(s->scaler, f->data, f->linesize, 0, f->height, planes, strides) <= 0) return false;
  s->ready.push_back(std::move(p));
  return true;
}

bool TakeAudioFrame(VideoSession* s, AVFrame* f) {
  if (s->resampler == nullptr) {
    AVChannelLayout in;
    if (f->ch_layout.nb_channels <= 0) return false;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
      return false;
    AVChannelLayout out;
    av_channel_layout_default(&out, kVideoAudioChannels);
    const int r = swr_alloc_set_opts2(&s->resampler, &out, AV_SAMPLE_FMT_FLT, kVideoAudioRate, &in,
                                      AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(s->resampler) < 0) {
      swr_free(&s->resampler);
      return false;
    }
  }
  if (f->sample_rate <= 0 || f->nb_samples <= 0) return true;
  AVStream* st = s->format->streams[s->audioStream];
  int64_t t = ToTicks(f->best_effort_timestamp, st->time_base);
  if (t == AV_NOPTS_VALUE) t = s->lastEnd;
  Pending p;
  p.time = t;
  p.end = t + int64_t(f->nb_samples) * kTicksPerSecond / f->sample_rate;
  const int capacity = swr_get_out_samples(s->resampler, f->nb_samples);
  if (capacity < 0) return false;
  p.bytes.resize(size_t(capacity) * kVideoAudioChannels * sizeof(float) + sizeof(float));
  uint8_t* out[1] = {p.bytes.data()};
  const int got = swr_convert(s->resampler, out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) return false;
  if (p.end <= s->skipUntil || got == 0) return true;
  p.audioFrames = got;
  s->ready.push_back(std::move(p));
  return true;
}

// Receives what the decoder has; false on a decode error.
bool Receive(VideoSession* s, AVCodecContext* c, bool video) {
  for (;;) {
    const int r = avcodec_receive_frame(c, s->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    const bool ok = video ? TakeVideoFrame(s, s->frame) : TakeAudioFrame(s, s->frame);
    av_frame_unref(s->frame);
    if (!ok) return false;
  }
}

// Reads and decodes until a frame is ready or the input is done; false on an error.
bool Decode(VideoSession* s) {
  while (s->ready.empty() && !s->inputDone) {
    if (s->closing.load()) return true;
    if (!s->drainSent) {
      const int r = av_read_frame(s->format, s->packet);
      if (r == AVERROR_EOF || (r < 0 && avio_feof(s->format->pb))) {
        s->drainSent = true;
        for (AVCodecContext* c : {s->videoCodec, s->audioCodec})
          if (c != nullptr) avcodec_send_packet(c, nullptr);
      } else if (r < 0) {
        return false;
      } else {
        AVCodecContext* c = s->packet->stream_index == s->videoStream   ? s->videoCodec
                            : s->packet->stream_index == s->audioStream ? s->audioCodec
                                                                        : nullptr;
        const bool video = c == s->videoCodec;
        int sent = 0;
        if (c != nullptr) sent = avcodec_send_packet(c, s->packet);
        av_packet_unref(s->packet);
        if (c == nullptr) continue;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
        if (!Receive(s, c, video)) return false;
        continue;
      }
    }
    bool ok = true;
    if (s->videoCodec != nullptr) ok = Receive(s, s->videoCodec, true) && ok;
    if (s->audioCodec != nullptr) ok = Receive(s, s->audioCodec, false) && ok;
    if (!ok) return false;
    if (s->ready.empty()) s->inputDone = true;
  }
  return true;
}

// Waits up to one slice for a request; true when one is there.
bool WaitSlice(VideoSession* s, int64_t ticks) {
  std::unique_lock<std::mutex> hold(s->lock);
  if (!s->requests.empty()) return true;
  const int64_t micros = std::clamp<int64_t>(ticks / 10, 100, kWaitSlice / 10);
  s->wake.wait_for(hold, std::chrono::microseconds(micros));
  return !s->requests.empty();
}

// Handles queued requests; false when the session is to close.
bool TakeRequests(VideoSession* s) {
  for (;;) {
    Request r;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      if (s->requests.empty()) return true;
      r = s->requests.front();
      s->requests.pop_front();
    }
    switch (r.kind) {
      case Request::kClose:
        return false;
      case Request::kPause:
        if (s->phase == VideoSession::kPlaying) {
          s->Freeze();
          s->phase = VideoSession::kWaiting;
          s->Post(kVideoEventPaused);
        }
        break;
      case Request::kStart:
        if (s->phase == VideoSession::kFailed) break;
        if (r.position >= 0) {
          Seek(s, r.position);
          s->SetClock(r.position, true);
        } else {
          const int64_t at = std::max<int64_t>(s->Position(), 0);
          s->SetClock(at, true);
        }
        s->phase = VideoSession::kPlaying;
        s->Post(kVideoEventStarted);
        break;
    }
  }
}

void Hand(VideoSession* s, Pending& p) {
  s->lastEnd = std::max(s->lastEnd, p.end);
  if (p.video) {
    if (s->sink.frame != nullptr) s->sink.frame(s->sink.user, p.bytes.data(), p.bytes.size());
  } else if (s->sink.audio != nullptr) {
    s->sink.audio(s->sink.user, reinterpret_cast<const float*>(p.bytes.data()), p.audioFrames);
  }
}

void SessionThread(void* arg) {
  auto* s = static_cast<VideoSession*>(arg);
  s->Post(kVideoEventCapabilities, s->info.capabilities);
  while (TakeRequests(s)) {
    if (s->phase != VideoSession::kPlaying) {
      WaitSlice(s, kWaitSlice);
      continue;
    }
    if (!Decode(s)) {
      s->Freeze();
      s->phase = VideoSession::kFailed;
      s->Post(kVideoEventError);
      continue;
    }
    const int64_t now = s->Position();
    if (s->ready.empty()) {
      // Everything is out: the presentation ends when the clock passes the last frame.
      if (now >= s->lastEnd) {
        s->Freeze();
        s->phase = VideoSession::kEnded;
        s->Post(kVideoEventEndOfPresentation);
      } else {
        WaitSlice(s, s->lastEnd - now);
      }
      continue;
    }
    Pending& p = s->ready.front();
    const int64_t due = p.video ? p.time : p.time - kAudioLead;
    if (now >= due) {
      // Late frames are handed on too: every decoded frame reaches the sink once, in order.
      Hand(s, p);
      s->ready.pop_front();
    } else {
      WaitSlice(s, due - now);
    }
  }
  s->Freeze();
  s->Post(kVideoEventClosed);
}

void Push(VideoSession* s, Request r) {
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->requests.push_back(r);
  }
  s->wake.notify_all();
}

VideoSession* RealOpen(const char* url, const VideoSink& sink, VideoInfo* info, std::string* error) {
  // The libraries' own messages stay quiet; failures come back as error texts.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  auto* s = new VideoSession;
  s->sink = sink;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
  s->format = avformat_alloc_context();
  if (s->format == nullptr) {
    delete s;
    if (error != nullptr) *error = "out of memory";
    return nullptr;
  }
  s->format->interrupt_callback = AVIOInterruptCB{Interrupt, s};
  s->opening = true;
  std::string why;
  int r = OpenSpecialInput(s, url, &why) ? avformat_open_input(&s->format, url, nullptr, &options) : 0;
  av_dict_free(&options);
  if (!why.empty()) {
    // Refused before the library opened anything.
  } else if (r < 0) {
    why = s->pipeFd >= 0 && r == AVERROR(ETIMEDOUT) ? "nothing came from the named pipe (no program writes it)" : AvError(r);
  } else if ((r = avformat_find_stream_info(s->format, nullptr)) < 0) {
    why = AvError(r);
  } else {
    s->videoStream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    s->audioStream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s->videoStream < 0 && s->audioStream < 0) why = "no audio or video stream";
  }
  if (why.empty() && s->videoStream >= 0) {
    const AVCodecParameters* p = s->format->streams[s->videoStream]->codecpar;
    if (p->width <= 0 || p->height <= 0 || p->width > kVideoMaxSide || p->height > kVideoMaxSide) {
      why = "unsupported frame size";
    } else {
      s->videoCodec = OpenDecoder(s->format->streams[s->videoStream], &why);
      s->info.width = p->width;
      s->info.height = p->height;
      s->info.stride = 2 * p->width;
    }
  }
  if (why.empty() && s->audioStream >= 0) {
    s->audioCodec = OpenDecoder(s->format->streams[s->audioStream], &why);
    s->info.hasAudio = true;
  }
  if (why.empty()) {
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr) why = "out of memory";
  }
  s->opening = false;
  if (!why.empty()) {
    if (error != nullptr) *error = why;
    FreeLibav(s);
    delete s;
    return nullptr;
  }
  if (s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0)
    s->info.duration = av_rescale(s->format->duration, kTicksPerSecond, AV_TIME_BASE);
  if (s->format->pb != nullptr && (s->format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0)
    s->info.capabilities |= kVideoCanSeek;
  int code = 0;
  s->thread = Thread_Ops().create(SessionThread, s, "Video Session", &code);
  if (s->thread == nullptr) {
    if (error != nullptr) *error = "no session thread";
    FreeLibav(s);
    delete s;
    return nullptr;
  }
  *info = s->info;
  return s;
}

int32_t RealStart(VideoSession* s, int64_t position) {
  Push(s, Request{Request::kStart, position});
  return 0;
}
int32_t RealPause(VideoSession* s) {
  Push(s, Request{Request::kPause, 0});
  return 0;
}
int64_t RealTime(VideoSession* s) { return s->Position(); }
void RealClose(VideoSession* s) {
  s->closing = true;
  Push(s, Request{Request::kClose, 0});
}
void RealRelease(VideoSession* s) {
  if (s == nullptr) return;
  RealClose(s);
  Thread_Ops().join(s->thread);
  FreeLibav(s);
  delete s;
}

VideoSession* NullOpen(const char*, const VideoSink&, VideoInfo*, std::string* error) {
  if (error != nullptr) *error = "no video support";
  return nullptr;
}
int32_t NullStart(VideoSession*, int64_t) { return -1; }
int32_t NullPause(VideoSession*) { return -1; }
int64_t NullTime(VideoSession*) { return -1; }
void NullClose(VideoSession*) {}
void NullRelease(VideoSession*) {}

const VideoOps kReal = {RealOpen, RealStart, RealPause, RealTime, RealClose, RealRelease};
const VideoOps kNull = {NullOpen, NullStart, NullPause, NullTime, NullClose, NullRelease};
const VideoOps* g_ops = &kReal;

}  // namespace

const VideoOps& Video_RealOps() { return kReal; }
const VideoOps& Video_NullOps() { return kNull; }
void Video_SetOps(const VideoOps* ops) { g_ops = ops != nullptr ? ops : &kReal; }
const VideoOps& Video_Ops() { return *g_ops; }

}  // namespace plat
