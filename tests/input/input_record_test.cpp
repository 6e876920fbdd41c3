// Input recording and playback: the "-record" and "-playback" frame files (layout, a short file,
// the keyboard_string cut), the scripted recorder through its builtins (header and frame layout
// for flags 7, 4 and 3, zero frames, refusals and their messages, equal random numbers, the end
// event, the mended loads), and the runner on a packed game recorded and played back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "core/Code_Info.h"
#include "core/Random.h"
#include "core/capture_console.h"
#include "data/Buffer_Manager.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "datapack/Manifest.h"
#include "input/IO_InputPlayback.h"
#include "input/IO_InputRecord.h"
#include "input_fixture.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "platform/process.h"

namespace {
namespace input_record_test {

namespace fs = std::filesystem;
using testing_input::InputTest;
using Bytes = std::vector<uint8_t>;

// The scripted recorder is driven through these three builtins. The tests also call the
// InputPlayback functions directly where they need a single step, such as a load without a start.
QVL_FUNCTION(kzc_record_input_playback);
QVL_FUNCTION(kzc_save_input_playback);
QVL_FUNCTION(kzc_input_playback);

// A file that cannot be opened gives an empty vector, so the tests compare the size before they
// index into the bytes.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces a file that is already there. The folder has to exist, since an output stream does not
// create it.
void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Reads the lowest byte first: 51 51 00 00 in hex gives 0x5151, which is 20817. The caller must
// make sure that four bytes are there from the offset on. Each byte is widened before its shift,
// so a high top byte does not overflow a signed int.
uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The counterpart of U32At, appending the lowest byte first whatever the byte order of the
// machine.
void PutU32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

class InputRecordTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Removing the folder first clears what a crashed run with the same id may have left.
    root_ = fs::temp_directory_path() / ("input-record-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "xdg");
    fs::create_directories(root_ / "bundle");
    const char* old = std::getenv("XDG_DATA_HOME");
    // Remembered apart from the text because an unset variable and an empty one are different
    // states, and TearDown has to bring back the right one.
    hadXdg_ = old != nullptr;
    if (old != nullptr) savedXdg_ = old;
    // Points the save area into the test's own folder. Saved relies on this path and on the save
    // name set below.
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    GameFolders_SetGameFile((root_ / "bundle" / "data.win").c_str());
    GameFolders_SetSaveName("RecordGame", false);
    savedDebug_ = DebugConsole;
    // Messages now land in console_, where the tests compare them word for word.
    DebugConsole = &console_;
  }
  void TearDown() override {
    // The recording file and the playback buffers are closed before the folder is deleted.
    // DebugConsole is given back here as well, because console_ is destroyed with the fixture and
    // the pointer would dangle.
    IO_InputRecordClose();
    InputPlayback_Reset();
    IO_InputRecordSetOptions(false, false, nullptr);
    DebugConsole = savedDebug_;
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetSaveName(nullptr, false);
    if (hadXdg_) setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
    InputTest::TearDown();
  }

  // Opens the command-line file as IO_Init does.
  void CommandLine(bool record, bool playback, const fs::path& file) {
    // IO_InputRecordOpen takes no arguments and works from these options, so they have to be set
    // first.
    IO_InputRecordSetOptions(record, playback, file.c_str());
    IO_InputRecordOpen();
  }
  // The save-area file of a name.
  fs::path Saved(const char* name) const { return root_ / "xdg" / "RecordGame" / name; }
  // A recording's bytes after decompression.
  Bytes Plain(const char* name) const {
    Bytes packed = ReadFile(Saved(name));
    const int32_t b = Buffer_CreateFromData(packed.data(), int32_t(packed.size()), false, eBuffer_Fixed, 1);
    int32_t size = 0;
    // The decompressed bytes are a block of their own, which is why they outlive the buffer
    // deleted on the next line. The caller owns them and hands them back through
    // MemoryManager::Free once they are copied.
    uint8_t* plain = Buffer_Get(b)->Decompress(&size);
    Buffer_Delete(b);
    Bytes out(plain, plain + size);
    MemoryManager::Free(plain);
    return out;
  }
  // Writes plain recording bytes, compressed, as a save-area file.
  void Pack(const char* name, const Bytes& plain) {
    // The reverse of Plain: the bytes are wrapped in a buffer, compressed from offset 0 over their
    // full length and written out. This lets a test change or shorten a plain recording and load
    // it as a real one.
    const int32_t b = Buffer_CreateFromData(const_cast<uint8_t*>(plain.data()), int32_t(plain.size()), false,
                                            eBuffer_Fixed, 1);
    int32_t size = 0;
    uint8_t* packed = Buffer_Get(b)->Compress(0, int32_t(plain.size()), &size);
    Buffer_Delete(b);
    WriteFile(Saved(name), Bytes(packed, packed + size));
    MemoryManager::Free(packed);
  }
  std::string Console() {
    // Taking the text also empties it, so each comparison sees just what was printed since the
    // last call. A bare call throws away messages a test does not care about.
    std::string t = console_.text;
    console_.text.clear();
    return t;
  }

  fs::path root_;
  bool hadXdg_ = false;
  std::string savedXdg_;
  tagIConsole* savedDebug_ = nullptr;
  testing_core::CaptureConsole console_;
};

TEST_F(InputRecordTest, CommandLineRecordsFramesAndPlaysThemBackInPlaceOfTheLiveInput) {
  const fs::path file = root_ / "input.rec";
  CommandLine(true, false, file);
  // Each Frame call feeds its messages and then merges once, and each merge adds one frame to the
  // file. Three calls therefore give three frames.
  Frame({Key(true, 65), Char('h'), Move(30, 40), Button(true, 1, 30, 40)});
  Frame({Key(false, 65), Button(false, 1, 30, 40), Wheel(1)});
  Frame();
  // Closed before reading, so that all frames are in the file when its size is compared.
  IO_InputRecordClose();
  const Bytes rec = ReadFile(file);
  ASSERT_EQ(rec.size(), 3u * kInputRecordFrameSize);
  EXPECT_EQ(U32At(rec, 0), uint32_t('h')) << "keyboard_lastchar";
  EXPECT_EQ(U32At(rec, 4), uint32_t('h')) << "keyboard_string";
  EXPECT_EQ(U32At(rec, 8), 0u);
  // The character takes 4 bytes and the string 1,025 words of 4 bytes, so the next field starts at
  // 4 + 4,100 = 4,104. The key flags that follow take one byte per code: down from 4,112, released
  // from 4,368 and pressed from 4,624, each 256 bytes after the one before.
  EXPECT_EQ(U32At(rec, 4104), 65u) << "keyboard_lastkey";
  EXPECT_EQ(U32At(rec, 4108), 65u) << "keyboard_key";
  EXPECT_EQ(rec[4112 + 65], 1) << "key down";
  EXPECT_EQ(rec[4624 + 65], 1) << "key pressed";
  EXPECT_EQ(U32At(rec, 4880), 1u) << "mouse_lastbutton of device 0";
  EXPECT_EQ(rec[4960], 1) << "left button down";
  EXPECT_EQ(U32At(rec, 5138), 30u) << "window mouse x";
  EXPECT_EQ(U32At(rec, 5142), 40u);
  const size_t second = kInputRecordFrameSize;
  EXPECT_EQ(rec[second + 4368 + 65], 1) << "key released";
  // The button flags also take one byte each. The down flags start at 4,960 and the released flags
  // 50 bytes later, at 5,010.
  EXPECT_EQ(rec[second + 5010], 1) << "left button released";
  EXPECT_EQ(rec[second + 5110], 1) << "wheel up";

  // Playback wins over recording; the live input stays off, frame by frame.
  IO_Clear();
  CommandLine(true, true, file);
  EXPECT_FALSE(IO_InputRecordRecording()) << "playback wins";
  // The live press of 66 comes in the same merge as the recorded press of 65, so the checks below
  // show which of the two sources was used.
  Frame({Key(true, 66)});
  EXPECT_TRUE(IO_KeyPressed(65));
  EXPECT_FALSE(IO_KeyDown(66)) << "the live key is not merged";
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
  EXPECT_EQ(IO_GetMouseX(0), 30) << "device 0 follows the recorded window mouse";
  EXPECT_STREQ(IO_GetKeyboardString(), "h");
  Frame();
  EXPECT_TRUE(IO_KeyReleased(65));
  EXPECT_TRUE(IO_WheelUp(0));
  Frame();
  EXPECT_FALSE(IO_KeyReleased(65));
  // At the end of the file nothing is read and the live input stays off: held states stay, the
  // one-frame flags read 0.
  g_IO.keyDown[70] = 1;
  Frame({Key(true, 67), Button(true, 2)});
  Frame();
  EXPECT_TRUE(IO_KeyDown(70));
  EXPECT_FALSE(IO_KeyDown(67));
  EXPECT_FALSE(IO_MouseButtonPressed(2, 0));
}

TEST_F(InputRecordTest, ShortPlaybackFilesAndTheKeyboardStringCut) {
  // A file shorter than one frame: the fields it holds whole are read, then nothing more.
  Bytes shortFile;
  PutU32(shortFile, 'q');
  // Writes all 1,025 words of the string field, "abc" and then zeros, so that the key fields after
  // it land at their proper offsets.
  for (int k = 0; k < 1025; ++k) PutU32(shortFile, k < 3 ? uint32_t('a' + k) : 0);
  PutU32(shortFile, 77);  // keyboard_lastkey
  shortFile.push_back(9);  // half of keyboard_key
  shortFile.push_back(0);
  const fs::path file = root_ / "short.rec";
  WriteFile(file, shortFile);
  // The file is 4 + 4,100 + 4 + 2 = 4,110 bytes long. keyboard_key starts at 4,108 and needs four
  // bytes but finds two, so the 5 set below has to stay.
  CommandLine(false, true, file);
  g_IO.keyboardKey = 5;
  Frame();
  EXPECT_EQ(IO_GetLastChar(), uint32_t('q'));
  EXPECT_STREQ(IO_GetKeyboardString(), "abc");
  EXPECT_EQ(IO_GetLastKey(), 77);
  EXPECT_EQ(IO_GetKeyboardKey(), 5) << "a field cut short is not read";
  Frame();
  EXPECT_EQ(IO_GetLastKey(), 77);
  IO_InputRecordClose();

  // Mended: 1,025 values without a terminator are cut at 1,024, and values above 0x10FFFF dropped.
  Bytes frames;
  PutU32(frames, 0);
  for (int k = 0; k < 1025; ++k) PutU32(frames, 'y');
  // Pads the frame with zeros to its full size, so the second frame starts exactly where the
  // reader expects it.
  frames.resize(kInputRecordFrameSize, 0);
  PutU32(frames, 0);
  for (uint32_t c : {uint32_t('x'), 0x110000u, 0xFFFFFFFFu, uint32_t('b')}) PutU32(frames, c);
  frames.resize(2 * kInputRecordFrameSize, 0);
  WriteFile(file, frames);
  CommandLine(false, true, file);
  Frame();
  // The last of the 1,025 places is kept for the terminator, which leaves 1,024 characters.
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'y'));
  EXPECT_EQ(g_IO.keyboardString[1024], 0u);
  Frame();
  // The two values between 'x' and 'b' are beyond the last Unicode code point. They are left out
  // without ending the string.
  EXPECT_STREQ(IO_GetKeyboardString(), "xb");

  // A playback file that does not open: no frame, no live input.
  IO_InputRecordClose();
  IO_Clear();
  CommandLine(false, true, root_ / "missing.rec");
  Frame({Key(true, 65)});
  EXPECT_FALSE(IO_KeyDown(65));
}

TEST_F(InputRecordTest, ScriptedRecordingLayoutsAndReplayWithEqualRandomNumbers) {
  Random_SetSeed(1234);
  // Draws a few numbers so that the generator is no longer in its freshly seeded state. A
  // recording that kept just the seed would then replay other numbers.
  for (int k = 0; k < 5; ++k) Random_Next();
  RandomState atStart;
  Random_GetState(&atStart);
  script::Call(nullptr, nullptr, fn_kzc_record_input_playback, 7.0);
  EXPECT_TRUE(InputPlayback_Recording());
  std::vector<uint32_t> recordedDraws;
  for (int k = 0; k < 3; ++k) recordedDraws.push_back(Random_Next());
  Frame({Key(true, 65), Move(5, 6), Button(true, 1, 5, 6)});
  Frame({Key(false, 65), Button(false, 1, 5, 6)});
  Frame();
  EXPECT_EQ(InputPlayback_FrameCount(), 3);
  script::Call(nullptr, nullptr, fn_kzc_save_input_playback, "play.rec");
  EXPECT_FALSE(InputPlayback_Recording());
  EXPECT_EQ(InputPlayback_RecordBuffer(), -1);
  const Bytes plain = Plain("play.rec");
  // The 22 words are the version at 0, the seed at 4, the index at 8, sixteen state words from 12,
  // one more word at 76, the frame count at 80 and the flags at 84. The text and its zero byte
  // bring the header to 90 bytes.
  const size_t header = 4 * 22 + 2;  // 22 numbers and the text "\x04"
  // With flags 7 a frame holds 210 words for ten devices and 773 for the keyboard, 983 in all.
  // Three frames give 90 + 3 x 3,932 = 11,886 bytes, the position named in the message at the end
  // of playback.
  ASSERT_EQ(plain.size(), header + 3 * 983 * 4);
  EXPECT_EQ(U32At(plain, 0), 20817u);
  EXPECT_EQ(U32At(plain, 4), atStart.seed);
  EXPECT_EQ(U32At(plain, 8), atStart.index);
  EXPECT_EQ(U32At(plain, 12), atStart.words[0]);
  EXPECT_EQ(U32At(plain, 72), atStart.words[15]);
  EXPECT_EQ(U32At(plain, 80), 3u) << "the frame count, filled in on save";
  EXPECT_EQ(U32At(plain, 84), 7u);
  EXPECT_EQ(plain[88], 4);
  EXPECT_EQ(plain[89], 0);
  // Frame 1, device 0: x, y, last button, button, then down/released/pressed of button 1.
  EXPECT_EQ(U32At(plain, header), 5u);
  EXPECT_EQ(U32At(plain, header + 4), 6u);
  EXPECT_EQ(U32At(plain, header + 8), 1u);
  EXPECT_EQ(U32At(plain, header + 16), 1u);
  EXPECT_EQ(U32At(plain, header + 24), 1u) << "pressed";
  // The keyboard after ten devices: lastkey, key, then code 65's down, released, pressed.
  const size_t keyboard = header + 210 * 4;
  EXPECT_EQ(U32At(plain, keyboard), 65u);
  EXPECT_EQ(U32At(plain, keyboard + 8 + 65 * 12), 1u);
  EXPECT_EQ(U32At(plain, keyboard + 8 + 65 * 12 + 8), 1u);

  // Playback: the random generator continues as at the start of the recording, the frames
  // replace the visible input, the end posts the System event.
  for (int k = 0; k < 7; ++k) Random_Next();
  IO_Clear();
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "play.rec");
  EXPECT_NE(Console().find("Found input playback of 3 frames \n"), std::string::npos);
  EXPECT_TRUE(InputPlayback_Playing());
  std::vector<uint32_t> replayedDraws;
  for (int k = 0; k < 3; ++k) replayedDraws.push_back(Random_Next());
  EXPECT_EQ(replayedDraws, recordedDraws);
  Frame({Key(true, 90)});
  EXPECT_TRUE(IO_KeyPressed(65));
  EXPECT_EQ(IO_GetMouseX(0), 5);
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
  Frame();
  EXPECT_TRUE(IO_KeyReleased(65));
  Frame();
  EXPECT_TRUE(InputPlayback_Playing());
  // The three recorded frames are used up, but the end is noticed when a further frame is asked
  // for. That is why playback still counted as running just before this merge.
  Frame();
  EXPECT_FALSE(InputPlayback_Playing());
  const std::string ended = Console();
  EXPECT_NE(ended.find("Ending playback as we have reached the end of the buffer 11886\n"), std::string::npos)
      << ended;
}

TEST_F(InputRecordTest, FlagsChooseTheFrameContents) {
  struct Case {
    int32_t flags;
    size_t values;
  };
  // Flag 4 gives the keyboard's 773 words, flags 1 and 2 together the 210 words of ten devices,
  // flag 1 alone the 21 words of one device, and 0 leaves the frames empty. Two frames with flag 1
  // make 90 + 2 x 21 x 4 = 258 bytes.
  for (const Case c : {Case{4, 773}, Case{3, 210}, Case{1, 21}, Case{0, 0}}) {
    SCOPED_TRACE(c.flags);
    script::Call(nullptr, nullptr, fn_kzc_record_input_playback, double(c.flags));
    Frame({Key(true, 65), Button(true, 1, 2, 3)});
    Frame();
    script::Call(nullptr, nullptr, fn_kzc_save_input_playback, "flags.rec");
    const Bytes plain = Plain("flags.rec");
    EXPECT_EQ(plain.size(), 90 + 2 * c.values * 4);
    if (c.flags == 4) {
      EXPECT_EQ(U32At(plain, 90), 65u) << "keyboard data first";
    }
    // Lets go of the key and the button after the save, so the next case starts with both up and
    // its presses count as new.
    Frame({Key(false, 65), Button(false, 1, 2, 3)});
  }
}

TEST_F(InputRecordTest, RefusalsZeroFramesAndMendedLoads) {
  // Refusals print their message and change nothing.
  script::Call(nullptr, nullptr, fn_kzc_save_input_playback, "none.rec");
  EXPECT_EQ(Console(), "Unable to find RecordBuffer, can't save recording\n");
  InputPlayback_RecordFrame();
  EXPECT_EQ(Console(), "Not recording, can't record frame\n");
  script::Call(nullptr, nullptr, fn_kzc_record_input_playback, 7.0);
  // The second call is refused and the first recording goes on, which is why the save further down
  // still works.
  script::Call(nullptr, nullptr, fn_kzc_record_input_playback, 7.0);
  EXPECT_EQ(Console(), "Input already recording, can't record\n");
  InputPlayback_Start();
  EXPECT_EQ(Console(), "Input already recording, can't playback\n");
  // A recording saved after 0 frames loads with a count of 0 and ends at the first played frame.
  script::Call(nullptr, nullptr, fn_kzc_save_input_playback, "zero.rec");
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "zero.rec");
  EXPECT_EQ(Console(), "Found input playback of 0 frames \n");
  script::Call(nullptr, nullptr, fn_kzc_record_input_playback, 7.0);
  EXPECT_EQ(Console(), "Input already playing back, can't record\n");
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "zero.rec");
  // The file is loaded before the check for a running playback, so the refused call also prints
  // the line about the frames it found.
  EXPECT_EQ(Console(), "Found input playback of 0 frames \nInput already playing back\n");
  // Empties the list, so the pass below sees just the event posted when playback ends.
  Async_ClearList();
  Frame();
  EXPECT_FALSE(InputPlayback_Playing());
  // Position 90 is the end of the header: with no frames the first read is already at the end.
  EXPECT_EQ(Console(), "Ending playback as we have reached the end of the buffer 90\n");
  // Static because a lambda without captures cannot reach an ordinary local. It is cleared in case
  // the test runs more than once in the process.
  static std::string s_posted;
  s_posted.clear();
  Async_ProcessList([](int32_t event, int32_t map) {
    DsLock lock;
    script::Value key("type");
    CDS_Map* m = DsMap_Get(map);
    DsMapEntry* e = m != nullptr ? m->Find(key.Raw()) : nullptr;
    s_posted += std::to_string(event) + ":" + (e != nullptr ? RValue_GetStringText(&e->value) : "?");
  });
  EXPECT_EQ(s_posted, "75:ReplayPlaybackStopped") << "the System event";

  // A missing file: the load message, then every frame the missing buffer while playing stays set.
  InputPlayback_Reset();
  // Playing is set even though the load failed, so each later merge looks for the buffer and
  // prints its message until a reset.
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "missing.rec");
  EXPECT_EQ(Console(), "Unable to load file unable to playback input missing.rec\n");
  Frame();
  Frame();
  EXPECT_EQ(Console(), "Unable to find PlayBuffer, can't playback frame\nUnable to find PlayBuffer, can't playback frame\n");
  EXPECT_TRUE(InputPlayback_Playing());

  // Mended: a recording of another version, or bytes that do not decompress, leave no buffer to
  // play from; a new load frees the previous buffer.
  InputPlayback_Reset();
  script::Call(nullptr, nullptr, fn_kzc_record_input_playback, 7.0);
  Frame();
  script::Call(nullptr, nullptr, fn_kzc_save_input_playback, "good.rec");
  InputPlayback_Load("good.rec");
  const int32_t first = InputPlayback_PlayBuffer();
  ASSERT_GE(first, 0);
  InputPlayback_Load("good.rec");
  EXPECT_NE(InputPlayback_PlayBuffer(), -1);
  int32_t live = 0;
  // Counts the live buffers among the first 64 ids instead of comparing the two ids, so the check
  // holds whether or not the second load gets the first one's id again. It needs every other
  // buffer to be gone by now, and Plain and the save leave none behind.
  for (int32_t b = 0; b < 64; ++b) live += Buffer_Get(b) != nullptr ? 1 : 0;
  EXPECT_EQ(live, 1) << "the first load's buffer went with the second load";
  Console();
  WriteFile(Saved("garbage.rec"), Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // The buffer of good.rec is still loaded here. A failed load has to drop it as well, or the next
  // frame would play the older recording.
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "garbage.rec");
  EXPECT_EQ(InputPlayback_PlayBuffer(), -1);
  Frame();
  EXPECT_NE(Console().find("Unable to find PlayBuffer, can't playback frame\n"), std::string::npos);
  InputPlayback_Reset();
  Bytes plain = Plain("good.rec");
  // The version 20817 is 0x5151 with its lowest byte first, so changing this byte to 0x52 gives
  // 0x5152, one higher.
  plain[0] = 0x52;  // version 20818
  Pack("other.rec", plain);
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "other.rec");
  EXPECT_EQ(Console(), "Version mismatch in input playback 20818 to 20817 \n");
  EXPECT_EQ(InputPlayback_PlayBuffer(), -1);

  // Mended: a header cut short (the version word and four bytes; one byte short of the fixed part)
  // is refused before anything is read from it: no buffer to play, the generator untouched. The
  // fixed part without its text loads.
  const Bytes good = Plain("good.rec");
  const struct {
    size_t keep;
    bool loads;
  } cuts[] = {{8, false}, {87, false}, {88, true}};
  // The fixed part is 88 bytes, so 87 is the longest header that is refused. At 88 the frame count
  // at offset 80 is whole and reads 1, although no frame data follows.
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.keep);
    InputPlayback_Reset();
    // A known state to compare with, so a refused load that had copied anything into the generator
    // would show up.
    Random_SetSeed(77);
    RandomState before;
    Random_GetState(&before);
    Pack("short.rec", Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut.keep)));
    script::Call(nullptr, nullptr, fn_kzc_input_playback, "short.rec");
    RandomState after;
    Random_GetState(&after);
    if (cut.loads) {
      EXPECT_EQ(Console(), "Found input playback of 1 frames \n");
      EXPECT_NE(InputPlayback_PlayBuffer(), -1);
      continue;
    }
    EXPECT_EQ(Console(), "Input playback short.rec is too short to hold its header\n");
    EXPECT_EQ(InputPlayback_PlayBuffer(), -1);
    EXPECT_EQ(after.seed, before.seed);
    EXPECT_EQ(after.index, before.index);
    EXPECT_TRUE(std::equal(std::begin(after.words), std::end(after.words), std::begin(before.words)));
    Frame();
    EXPECT_EQ(Console(), "Unable to find PlayBuffer, can't playback frame\n");
  }

  // Mended: a last frame cut short is not read; the playback ends there.
  InputPlayback_Reset();
  plain = Plain("good.rec");
  // One frame takes 983 x 4 = 3,932 bytes, so 100 bytes less leaves a whole header and an
  // incomplete frame.
  plain.resize(plain.size() - 100);
  Pack("cut.rec", plain);
  script::Call(nullptr, nullptr, fn_kzc_input_playback, "cut.rec");
  Console();
  g_IO.keyDown[30] = 1;
  Frame();
  EXPECT_FALSE(InputPlayback_Playing());
  EXPECT_NE(Console().find("Ending playback"), std::string::npos);
}

// ---- the runner on a packed game, recorded and played back ----

// The game: every step logs what the input builtins and irandom answer, the Key Press A and
// global left-pressed events log themselves, and the 24th step ends the game.
QVL_FUNCTION(keyboard_check);
QVL_FUNCTION(keyboard_check_pressed);
QVL_FUNCTION(mouse_check_button);
QVL_FUNCTION(irandom);
QVL_FUNCTION(game_end);
QVL_VARIABLE(mouse_x);
QVL_VARIABLE(keyboard_string);
std::string g_runLog;
int g_runSteps = 0;

std::string Text(const script::Value& v) { return testing_core::ValueText(v); }

QVL_EVENT(obj_rec, Step, 0) {
  QVL_FRAME;
  // irandom is drawn once in each step, so a single draw too many or too few changes the numbers
  // of the steps that follow and shows up when the logs are compared.
  g_runLog += "step " + std::to_string(++g_runSteps) + " A=" + Text(script::Call(self, other, fn_keyboard_check, 65.0)) +
              " Ap=" + Text(script::Call(self, other, fn_keyboard_check_pressed, 65.0)) +
              " m1=" + Text(script::Call(self, other, fn_mouse_check_button, 1.0)) +
              " mx=" + Text(script::Builtin(self, var_mouse_x).Get()) +
              " s=" + Text(script::Builtin(self, var_keyboard_string).Get()) +
              " r=" + Text(script::Call(self, other, fn_irandom, 999.0)) + "\n";
  // Ends the run by itself, so the parent gets an exit code without having to stop the child.
  if (g_runSteps == 24) script::Call(self, other, fn_game_end);
}
QVL_EVENT(obj_rec, KeyPress, 65) {
  QVL_FRAME;
  g_runLog += "key A\n";
}
QVL_EVENT(obj_rec, Mouse, 53) {
  QVL_FRAME;
  g_runLog += "click\n";
}

// The player: the record run types A, clicks and types "hi"; the playback run presses other keys,
// which must not reach the game.
plat::WindowOps g_playerOps;
bool g_record = true;
int g_lastFrame = -1;
void PlayerPump() {
  // The pump may run several times before the next frame is drawn. g_lastFrame lets the input of a
  // frame be posted once, and nothing is posted until the window exists.
  const int frame = Run_GetDrawnFrames();
  if (g_MainWindow != nullptr && frame != g_lastFrame) {
    g_lastFrame = frame;
    std::vector<plat::WindowMessage> ms;
    auto key = [&](bool down, int32_t code) {
      plat::WindowMessage m;
      m.kind = down ? plat::WindowMessageKind::kKeyDown : plat::WindowMessageKind::kKeyUp;
      m.key = code;
      ms.push_back(m);
    };
    auto mouse = [&](plat::WindowMessageKind kind, int32_t x, int32_t y) {
      plat::WindowMessage m;
      m.kind = kind;
      m.button = 1;
      m.x = x;
      m.y = y;
      ms.push_back(m);
    };
    auto chr = [&](uint32_t c) {
      plat::WindowMessage m;
      m.kind = plat::WindowMessageKind::kChar;
      m.code = c;
      ms.push_back(m);
    };
    if (g_record) {
      if (frame == 3) key(true, 65);
      if (frame == 6) key(false, 65);
      if (frame == 8) mouse(plat::WindowMessageKind::kMouseMove, 33, 44);
      if (frame == 9) mouse(plat::WindowMessageKind::kMouseDown, 33, 44);
      if (frame == 10) mouse(plat::WindowMessageKind::kMouseUp, 33, 44);
      if (frame == 12) chr('h');
      if (frame == 13) chr('i');
    } else {
      // On even frames frame % 4 is 0 or 2, so the keys are 66 and 68 and not the recorded 65. A
      // live key that got through would not pass for a recorded one.
      if (frame % 2 == 0) key(true, 66 + frame % 4);
      if (frame == 5) mouse(plat::WindowMessageKind::kMouseDown, 7, 7);
      if (frame == 7) chr('z');
    }
    for (const plat::WindowMessage& m : ms) plat::Window_NullOps().postMessage(g_MainWindow, m);
  }
  // Runs on each call, also when nothing was posted, because this function takes the place of the
  // layer's own pump and has to do its work.
  plat::Window_NullOps().pumpMessages();
}

// The child: runs the runner on the game with -record or -playback and writes the log.
TEST(InputRecordChild, RunTheGame) {
  std::string mode, game, file, log;
  // The test is also part of a normal run of the program, where the variable is not set and it has
  // nothing to do.
  if (!plat::Env_Get("QVL_RECORD_CHILD", &mode)) GTEST_SKIP() << "runs only inside the record test";
  plat::Env_Get("QVL_RECORD_GAME", &game);
  plat::Env_Get("QVL_RECORD_FILE", &file);
  plat::Env_Get("QVL_RECORD_LOG", &log);
  g_record = mode == "record";
  // Starts as a copy of the null layer with just the pump replaced. It is a global because the
  // runner is given its address.
  g_playerOps = plat::Window_NullOps();
  g_playerOps.pumpMessages = PlayerPump;
  Runner_SetWindowLayer(&g_playerOps);
  std::vector<std::string> args = {"runner", "-game", game, g_record ? "-record" : "-playback", file};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change or go away until
  // Runner_Main returns.
  for (std::string& a : args) argv.push_back(a.data());
  const int code = Runner_Main(int(argv.size()), argv.data());
  // The stream is a temporary and is closed at the end of this statement. That matters because
  // _Exit flushes nothing and skips the rest of the test program, handing the runner's code
  // straight to the parent.
  std::ofstream(log) << g_runLog;
  std::_Exit(code);
}

TEST_F(InputRecordTest, ARecordedRunOfTheRunnerPlaysBackWithTheSameEventsAndRandomNumbers) {
  datapack::GameDescription desc;
  desc.header.version = 17;
  desc.header.gameName = "input_record";
  desc.header.roomOrder = {0};
  const CompiledScriptInfo& tables = CompiledCode_Tables();
  datapack::CodeInfo code;
  // The entries are written in the order of the compiled tables, so the index
  // CompiledCode_FindCodeIndex gives for an event also names its entry in the packed game.
  for (int32_t i = 0; i < tables.scriptCount; ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = tables.scripts[i].functionName;
    code.entries.push_back(entry);
  }
  desc.code = code;
  datapack::ObjectInfo object;
  object.name = "obj_rec";
  for (auto [type, n, name] : {std::tuple{kEventStep, 0, "qvl_Object_obj_rec_Step_0"},
                               {kEventKeyPress, 65, "qvl_Object_obj_rec_KeyPress_65"},
                               {kEventMouse, 53, "qvl_Object_obj_rec_Mouse_53"}})
    object.events.push_back(datapack::ObjectEventInfo{type, n, uint32_t(CompiledCode_FindCodeIndex(name)), true});
  desc.objects = std::vector<std::optional<datapack::ObjectInfo>>{object};
  datapack::RoomInfo room;
  room.name = "rm_rec";
  // At 120 steps a second the 24 steps take about 0.2 seconds, which keeps the three runs short.
  room.speed = 120;
  datapack::RoomInstanceInfo instance;
  instance.object = 0;
  instance.id = 100001;
  room.instances = {instance};
  desc.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  const fs::path game = root_ / "record.win";
  WriteFile(game, datapack::BuildGameData(desc));

  auto run = [&](const char* mode, const fs::path& file, const fs::path& log) {
    // The child is this same program and gets its task through the environment, so the variables
    // are set before it is spawned. The mode is unset afterwards, so that the child test is
    // skipped if it runs later in this process.
    setenv("QVL_RECORD_CHILD", mode, 1);
    setenv("QVL_RECORD_GAME", game.c_str(), 1);
    setenv("QVL_RECORD_FILE", file.c_str(), 1);
    setenv("QVL_RECORD_LOG", log.c_str(), 1);
    int error = 0;
    plat::Process_SetOps(nullptr);
    plat::ProcessHandle* child = plat::Process_Ops().spawn(
        {plat::Process_ExecutablePath(), "--gtest_filter=InputRecordChild.*"}, "", &error);
    unsetenv("QVL_RECORD_CHILD");
    EXPECT_NE(child, nullptr);
    if (child == nullptr) return -1;
    int exitCode = -1;
    // Stops waiting after 60 seconds, so a child that hangs cannot hold up the tests for good.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (plat::Process_Ops().running(child, &exitCode) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plat::Process_Ops().release(child);
    return exitCode;
  };
  // The order matters: the third run plays the file the first one wrote. The second repeats the
  // first to show that a recording depends on the input and not on timing.
  ASSERT_EQ(run("record", root_ / "a.rec", root_ / "a.log"), 0);
  ASSERT_EQ(run("record", root_ / "b.rec", root_ / "b.log"), 0);
  ASSERT_EQ(run("playback", root_ / "a.rec", root_ / "c.log"), 0);
  const Bytes a = ReadFile(root_ / "a.rec"), b = ReadFile(root_ / "b.rec");
  EXPECT_EQ(a.size() % kInputRecordFrameSize, 0u);
  // At least one frame for each of the 24 steps. The exact number is left open, as merges outside
  // the steps are recorded too.
  EXPECT_GE(a.size(), 24u * kInputRecordFrameSize);
  EXPECT_TRUE(a == b) << "identical input gives byte-identical recordings";
  const Bytes logA = ReadFile(root_ / "a.log"), logC = ReadFile(root_ / "c.log");
  const std::string recorded(logA.begin(), logA.end()), replayed(logC.begin(), logC.end());
  EXPECT_NE(recorded.find("key A\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("click\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("s=hi"), std::string::npos) << recorded;
  // Window x 33 in the 800-pixel window over the 640-wide room without views: 33 x 640 / 800.
  EXPECT_NE(recorded.find("mx=26"), std::string::npos) << recorded;
  EXPECT_EQ(replayed, recorded) << "the same events in the same frames, the same random numbers";
}

}  // namespace input_record_test
}  // namespace
