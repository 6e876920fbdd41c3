// Video_Functions: the video_* builtins over the video player.
#pragma once

// video_open, video_close, video_draw, video_set_volume, video_pause, video_resume,
// video_enable_loop, video_seek_to, video_get_duration, video_get_position, video_get_status,
// video_get_format, video_is_looping, video_get_volume: the video block of the platform group's
// registrar, called from its slot until that registrar exists.
void InitVideoFunctions();

// Game end and tests: the player freed at once (no events) and video_draw's surface and buffer
// released.
void Video_End();
