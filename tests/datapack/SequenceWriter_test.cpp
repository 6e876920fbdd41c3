// The datapack command on manifests with sequences and animation curves: refused entries name their
// key; packed ones put ACRV and SEQN on word-aligned file offsets (their records are aligned on the
// file), which the form writer insists on.
#include <stdexcept>
#include <string>

#include "PackCommandTest.h"
#include "datapack/Manifest.h"

namespace {
namespace sequence_writer_test {

// Runs the datapack command on small JSON manifests and checks either its complaint or the bytes
// it wrote. The first test wraps a fragment in a minimal manifest and expects exit code 1, a
// message that gives the path of the bad key, and no output file. The second packs a good
// manifest, reads the image back and looks at chunk positions and entry tables, then drives the
// form writer directly to show that it rejects a misaligned chunk.
class SequenceWriterTest : public PackCommandTest {};

TEST_F(SequenceWriterTest, RefusedSequencesAndCurvesNameTheirKey) {
  const struct {
    // The manifest's members after "header", without the outer braces, which the loop adds.
    const char* body;
    // A part of the expected stderr text. Indices in the path count from 0, so tracks[0].tags[0]
    // is the first tag of the first track.
    const char* expect;
  } cases[] = {
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "WobbleTrack" }] }])",
       "datapack: sequences[0].tracks[0].type: \"WobbleTrack\" is not a track type"},
      {R"("sequences": [{ "name": "s", "tracks": [{ "name": "t" }] }])", "datapack: sequences[0].tracks[0]: needs a \"type\""},
      {R"("sequences": [{ "tracks": [] }])", "datapack: sequences[0]: needs a name"},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "GroupTrack", "keyframes": [] }] }])",
       "datapack: sequences[0].tracks[0].keyframes: a GroupTrack has no keyframes"},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "BoolTrack", "interpolation": 1 }] }])",
       "datapack: sequences[0].tracks[0].interpolation: only real and colour tracks have one"},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "RealTrack", "keyframes": [{ "channels": [{ "curve": "nope" }] }] }] }])",
       "datapack: sequences[0].tracks[0].keyframes[0].channels[0].curve: no animation curve named \"nope\""},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "GraphicTrack", "keyframes": [{ "channels": [{ "sound": 1 }] }] }] }])",
       "datapack: sequences[0].tracks[0].keyframes[0].channels[0]: unknown key \"sound\""},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "GraphicTrack", "tags": [{ "kind": "link" }] }] }])",
       "datapack: sequences[0].tracks[0].tags[0]: a link names its \"track\""},
      {R"("sequences": [{ "name": "s", "tracks": [{ "type": "GraphicTrack", "tags": [{ "kind": "hidden" }] }] }])",
       "datapack: sequences[0].tracks[0].tags[0].kind: must be \"link\", \"invisible\" or \"disable\""},
      {R"("sequences": [{ "name": "s", "playbackMode": 3 }])", "datapack: sequences[0].playbackMode: out of range"},
      {R"("sequences": [{ "name": "s", "events": [{ "event": 7, "function": "f" }] }])",
       "datapack: sequences[0].events[0].event: out of range"},
      {R"("animCurves": [null])", "datapack: animCurves[0]: a curve cannot be left out"},
      {R"("animCurves": [{ "name": "c", "channels": [{ "points": [[0, 1, 2]] }] }])",
       "datapack: animCurves[0].channels[0].points[0]: must be [x, value] or [x, value, inX, inY, outX, outY]"},
      {R"("animCurves": [{ "name": "c", "channels": [{ "type": 3 }] }])", "datapack: animCurves[0].channels[0].type: out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pack(std::string(R"({"header": {}, )") + c.body + "}"), 1) << c.body;
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    // The folder is new for this test and no case may pack, so a file found here was written by a
    // refused run.
    EXPECT_FALSE(std::filesystem::exists(Out())) << c.body;
  }
}

TEST_F(SequenceWriterTest, CurvesAndSequencesStartOnWordAlignedOffsets) {
  // Texts of odd lengths before and after, and a chunk of raw bytes after them.
  ASSERT_EQ(Pack(R"({"header": {"name": "odd"}, "tags": {"tags": ["a", "bcd"]},
                    "animCurves": [{ "name": "c", "channels": [{ "name": "x", "points": [[0, 0], [1, 1]] }] }],
                    "sequences": [{ "name": "s", "tracks": [{ "type": "RealTrack", "keyframes": [
                      { "key": 0, "channels": [{ "channel": 0, "curve": "c" }] }] }] }, null]})"),
            0)
      << errors_;
  const std::vector<uint8_t> image = Packed();
  const ChunkAt acrv = FindChunk(image, "ACRV"), seqn = FindChunk(image, "SEQN");
  // The position is counted from the start of the file, not from the start of the chunk.
  EXPECT_EQ(acrv.data % 4, 0u);
  EXPECT_EQ(seqn.data % 4, 0u);
  // The count is at byte 4 of the data and the entry offsets follow from byte 8, four bytes each,
  // so entry 1 is at 8 + 4 = 12. A null sequence still takes an entry, which keeps the indices of
  // later ones unchanged.
  EXPECT_EQ(U32At(image, seqn.data + 4), 2u);       // two entries
  EXPECT_EQ(U32At(image, seqn.data + 12), 0u);      // the null one writes offset 0
  EXPECT_EQ(U32At(image, acrv.data + 4), 1u);

  datapack::FormWriter form;
  // With 8 bytes of tag and size, a chunk of one byte takes 9 bytes, so the next chunk starts one
  // byte off a word boundary.
  form.Add("GEN8").U8(1);
  // Even an empty list of sequences asks for alignment.
  datapack::WriteSequences(form.Add("SEQN"), {});
  // The error is expected from Build, not from adding the chunks: an exception thrown earlier
  // would fall outside this check and fail the test.
  EXPECT_THROW(form.Build(), std::logic_error);
}

}  // namespace sequence_writer_test
}  // namespace
