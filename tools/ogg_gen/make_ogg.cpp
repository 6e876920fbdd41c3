// make_ogg: writes an Ogg Vorbis file of generated tones, for the tests of the stream player.
// It links the reference encoder, whose decoder symbols clash with the runner's integer decoder,
// so it runs as a program of its own: make_ogg OUT CHANNELS RATE FRAMES [QUALITY [AMPLITUDE]]
// Channel c carries a sine of 220 x (c + 1) Hz at the amplitude (default 0.5 of full scale).
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The reference encoder keeps a setup block of its own for six channels that vorbis_info_clear
// does not free; under the sanitizer preset the leak check would fail the program at its exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_ogg OUT CHANNELS RATE FRAMES [QUALITY [AMPLITUDE]]\n");
    return 2;
  }
  const int channels = std::atoi(argv[2]);
  const long rate = std::atol(argv[3]);
  const long frames = std::atol(argv[4]);
  const float quality = argc > 5 ? static_cast<float>(std::atof(argv[5])) : 0.4f;
  const double amplitude = argc > 6 ? std::atof(argv[6]) : 0.5;
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || channels < 1 || channels > 8 || rate < 8000 || frames < 0) return 1;

  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) return 1;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  while (ogg_stream_flush(&os, &page) != 0) {
    std::fwrite(page.header, 1, size_t(page.header_len), out);
    std::fwrite(page.body, 1, size_t(page.body_len), out);
  }

  constexpr long kChunk = 1024;
  long done = 0;
  bool eos = false;
  while (!eos) {
    const long n = frames - done < kChunk ? frames - done : kChunk;
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, int(n));
      for (int c = 0; c < channels; ++c)
        for (long i = 0; i < n; ++i)
          buffer[c][i] = float(amplitude) * std::sin(2.0 * M_PI * 220.0 * (c + 1) * double(done + i) / double(rate));
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    } else {
      vorbis_analysis_wrote(&vd, 0);
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          std::fwrite(page.header, 1, size_t(page.header_len), out);
          std::fwrite(page.body, 1, size_t(page.body_len), out);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(out) == 0 ? 0 : 1;
}
