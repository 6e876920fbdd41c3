// IO_InputRecord: the command-line input recorder. "-record FILE" appends every frame's visible
// input state to FILE as one record of 5,146 bytes; "-playback FILE" reads such records over the
// visible state in place of the live input, one per frame.
//
// A record holds, little-endian and without padding: keyboard_lastchar (u32), keyboard_string
// (1,025 u32, NUL-terminated), keyboard_lastkey, keyboard_key (i32), the key down, released and
// pressed tables (256 bytes each), mouse_lastbutton and mouse_button of devices 0..9 (i32 each),
// the mouse down, released and pressed tables (50 bytes each), wheel up and down (10 bytes each),
// the cursor's screen position and the window mouse position (i32 pairs).
#pragma once
#include <cstdint>

constexpr int32_t kInputRecordFrameSize = 5146;

// The command line's "-record" and "-playback" options (the start-up sets them before IO_Init).
void IO_InputRecordSetOptions(bool record, bool playback, const char* file);
bool IO_InputRecordRecording();
bool IO_InputRecordPlaying();
// From IO_Init: opens the file the command line named ("rb" for playback, which wins over
// recording, "w+b" for recording); a file left open is closed first.
void IO_InputRecordOpen();
// From IO_End.
void IO_InputRecordClose();
// While playback is on the live input stays off: true when IO_Update must not merge (a frame was
// read, or the file is missing or at its end).
bool IO_InputRecordPlayFrame();
// Appends the visible state when recording; the file is flushed every frame.
void IO_InputRecordFrame();
