// Constants: the engine's named constants as compiled scripts write them (c_white, vk_left,
// fa_center, ev_draw, buffer_u8, ...): numbers with the values the engine gives those names.
// A unit that uses them says `using namespace script::constants;` (Script.h includes this header).
//
// Letter and digit keys have no names: a script passes the character's code ('A' is 65, '1' 49).
#pragma once

namespace script::constants {

// Special instance targets.
inline constexpr double noone = -4, all = -3;

// Colours, 0xBBGGRR.
inline constexpr double c_aqua = 0xFFFF00, c_black = 0x000000, c_blue = 0xFF0000, c_dkgray = 0x404040,
                        c_dkgrey = 0x404040, c_fuchsia = 0xFF00FF, c_gray = 0x808080, c_grey = 0x808080,
                        c_green = 0x008000, c_lime = 0x00FF00, c_ltgray = 0xC0C0C0, c_ltgrey = 0xC0C0C0,
                        c_maroon = 0x000080, c_navy = 0x800000, c_olive = 0x008080, c_orange = 0x40A0FF,
                        c_purple = 0x800080, c_red = 0x0000FF, c_silver = 0xC0C0C0, c_teal = 0x808000,
                        c_white = 0xFFFFFF, c_yellow = 0x00FFFF;

// Text alignment (draw_set_halign, draw_set_valign).
inline constexpr double fa_left = 0, fa_center = 1, fa_right = 2, fa_top = 0, fa_middle = 1, fa_bottom = 2;

// Keys (keyboard_check and the keyboard events' subtypes).
inline constexpr double vk_nokey = 0, vk_anykey = 1, vk_backspace = 8, vk_tab = 9, vk_enter = 13, vk_return = 13,
                        vk_shift = 16, vk_control = 17, vk_alt = 18, vk_pause = 19, vk_escape = 27, vk_space = 32,
                        vk_pageup = 33, vk_pagedown = 34, vk_end = 35, vk_home = 36, vk_left = 37, vk_up = 38,
                        vk_right = 39, vk_down = 40, vk_printscreen = 44, vk_insert = 45, vk_delete = 46,
                        vk_numpad0 = 96, vk_numpad1 = 97, vk_numpad2 = 98, vk_numpad3 = 99, vk_numpad4 = 100,
                        vk_numpad5 = 101, vk_numpad6 = 102, vk_numpad7 = 103, vk_numpad8 = 104, vk_numpad9 = 105,
                        vk_multiply = 106, vk_add = 107, vk_subtract = 109, vk_decimal = 110, vk_divide = 111,
                        vk_f1 = 112, vk_f2 = 113, vk_f3 = 114, vk_f4 = 115, vk_f5 = 116, vk_f6 = 117, vk_f7 = 118,
                        vk_f8 = 119, vk_f9 = 120, vk_f10 = 121, vk_f11 = 122, vk_f12 = 123, vk_lshift = 160,
                        vk_rshift = 161, vk_lcontrol = 162, vk_rcontrol = 163, vk_lalt = 164, vk_ralt = 165;

// Mouse buttons (mouse_check_button).
inline constexpr double mb_any = -1, mb_none = 0, mb_left = 1, mb_right = 2, mb_middle = 3;

// Event types and the subtypes of ev_step, ev_other and ev_draw (event_perform, the manifest's
// "type" and "subtype"; ev_user0 to ev_user15 are 10 to 25).
inline constexpr double ev_create = 0, ev_destroy = 1, ev_alarm = 2, ev_step = 3, ev_collision = 4, ev_keyboard = 5,
                        ev_mouse = 6, ev_other = 7, ev_draw = 8, ev_keypress = 9, ev_keyrelease = 10,
                        ev_cleanup = 12, ev_gesture = 13, ev_pre_create = 14;
inline constexpr double ev_step_normal = 0, ev_step_begin = 1, ev_step_end = 2;
inline constexpr double ev_game_start = 2, ev_game_end = 3, ev_room_start = 4, ev_room_end = 5,
                        ev_animation_end = 7, ev_user0 = 10;
inline constexpr double ev_draw_normal = 0, ev_gui = 64, ev_draw_begin = 72, ev_draw_end = 73;

// Asset types (asset_get_type).
inline constexpr double asset_unknown = -1, asset_object = 0, asset_sprite = 1, asset_sound = 2, asset_room = 3,
                        asset_path = 5, asset_script = 6, asset_font = 7, asset_timeline = 8, asset_tiles = 9,
                        asset_shader = 10, asset_sequence = 11, asset_animationcurve = 12;

// Buffers: kinds, data types and seek bases.
inline constexpr double buffer_fixed = 0, buffer_grow = 1, buffer_wrap = 2, buffer_fast = 3;
inline constexpr double buffer_u8 = 1, buffer_s8 = 2, buffer_u16 = 3, buffer_s16 = 4, buffer_u32 = 5, buffer_s32 = 6,
                        buffer_f16 = 7, buffer_f32 = 8, buffer_f64 = 9, buffer_bool = 10, buffer_string = 11,
                        buffer_u64 = 12, buffer_text = 13;
inline constexpr double buffer_seek_start = 0, buffer_seek_relative = 1, buffer_seek_end = 2;

// Primitive types (draw_primitive_begin, vertex_submit) and matrices (matrix_get, matrix_set).
inline constexpr double pr_pointlist = 1, pr_linelist = 2, pr_linestrip = 3, pr_trianglelist = 4,
                        pr_trianglestrip = 5, pr_trianglefan = 6;
inline constexpr double matrix_view = 0, matrix_projection = 1, matrix_world = 2;

// Time sources, game speed and sprite speed units.
inline constexpr double time_source_global = 0, time_source_game = 1;
inline constexpr double time_source_units_seconds = 0, time_source_units_frames = 1;
inline constexpr double gamespeed_fps = 0, gamespeed_microseconds = 1;
inline constexpr double spritespeed_framespersecond = 0, spritespeed_framespergameframe = 1;

// Operating systems (os_type).
inline constexpr double os_windows = 0, os_macosx = 1, os_ios = 3, os_android = 4, os_linux = 6, os_tvos = 20;

// Data structures (ds_exists) and networking.
inline constexpr double ds_type_map = 1, ds_type_list = 2, ds_type_stack = 3, ds_type_queue = 4, ds_type_grid = 5,
                        ds_type_priority = 6;
inline constexpr double network_socket_tcp = 0, network_socket_udp = 1;
inline constexpr double network_type_connect = 1, network_type_disconnect = 2, network_type_data = 3;

}  // namespace script::constants
