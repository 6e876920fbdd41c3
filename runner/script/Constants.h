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

// Gamepad buttons and axes (gamepad_button_check, gamepad_button_value, gamepad_axis_value): the
// standard layout, which every slot maps onto its device's own buttons and axes.
inline constexpr double gp_face1 = 32769, gp_face2 = 32770, gp_face3 = 32771, gp_face4 = 32772,
                        gp_shoulderl = 32773, gp_shoulderr = 32774, gp_shoulderlb = 32775, gp_shoulderrb = 32776,
                        gp_select = 32777, gp_start = 32778, gp_stickl = 32779, gp_stickr = 32780, gp_padu = 32781,
                        gp_padd = 32782, gp_padl = 32783, gp_padr = 32784;
inline constexpr double gp_axislh = 32785, gp_axislv = 32786, gp_axisrh = 32787, gp_axisrv = 32788;

// Blend modes (gpu_set_blendmode) and blend factors (gpu_set_blendmode_ext, gpu_get_blendmode_src).
inline constexpr double bm_normal = 0, bm_add = 1, bm_max = 2, bm_subtract = 3;
inline constexpr double bm_zero = 1, bm_one = 2, bm_src_colour = 3, bm_src_color = 3, bm_inv_src_colour = 4,
                        bm_inv_src_color = 4, bm_src_alpha = 5, bm_inv_src_alpha = 6, bm_dest_alpha = 7,
                        bm_inv_dest_alpha = 8, bm_dest_colour = 9, bm_dest_color = 9, bm_inv_dest_colour = 10,
                        bm_inv_dest_color = 10, bm_src_alpha_sat = 11;

// Event types and the subtypes of ev_step, ev_other and ev_draw (event_perform, the manifest's
// "type" and "subtype"; ev_user0 to ev_user15 are 10 to 25).
inline constexpr double ev_create = 0, ev_destroy = 1, ev_alarm = 2, ev_step = 3, ev_collision = 4, ev_keyboard = 5,
                        ev_mouse = 6, ev_other = 7, ev_draw = 8, ev_keypress = 9, ev_keyrelease = 10,
                        ev_cleanup = 12, ev_gesture = 13, ev_pre_create = 14;
inline constexpr double ev_step_normal = 0, ev_step_begin = 1, ev_step_end = 2;
inline constexpr double ev_outside = 0, ev_boundary = 1, ev_game_start = 2, ev_game_end = 3, ev_room_start = 4,
                        ev_room_end = 5, ev_no_more_lives = 6, ev_animation_end = 7, ev_end_of_path = 8,
                        ev_no_more_health = 9, ev_user0 = 10, ev_user1 = 11, ev_user2 = 12, ev_user3 = 13,
                        ev_user4 = 14, ev_user5 = 15, ev_user6 = 16, ev_user7 = 17, ev_user8 = 18, ev_user9 = 19,
                        ev_user10 = 20, ev_user11 = 21, ev_user12 = 22, ev_user13 = 23, ev_user14 = 24,
                        ev_user15 = 25, ev_close_button = 30, ev_outside_view0 = 40, ev_outside_view1 = 41,
                        ev_outside_view2 = 42, ev_outside_view3 = 43, ev_outside_view4 = 44, ev_outside_view5 = 45,
                        ev_outside_view6 = 46, ev_outside_view7 = 47, ev_boundary_view0 = 50, ev_boundary_view1 = 51,
                        ev_boundary_view2 = 52, ev_boundary_view3 = 53, ev_boundary_view4 = 54,
                        ev_boundary_view5 = 55, ev_boundary_view6 = 56, ev_boundary_view7 = 57,
                        ev_animation_update = 58;
// The asynchronous events (subtypes of ev_other).
inline constexpr double ev_web_image_load = 60, ev_web_sound_load = 61, ev_web_async = 62, ev_dialog_async = 63,
                        ev_web_cloud = 67, ev_web_networking = 68, ev_web_steam = 69, ev_social = 70,
                        ev_push_notification = 71, ev_async_save_load = 72, ev_audio_recording = 73,
                        ev_audio_playback = 74, ev_system_event = 75;
inline constexpr double ev_draw_normal = 0, ev_gui = 64, ev_draw_begin = 72, ev_draw_end = 73, ev_gui_begin = 74,
                        ev_gui_end = 75, ev_draw_pre = 76, ev_draw_post = 77;
// Subtypes of ev_mouse: over the instance, then anywhere (global), then the wheel.
inline constexpr double ev_left_button = 0, ev_right_button = 1, ev_middle_button = 2, ev_no_button = 3,
                        ev_left_press = 4, ev_right_press = 5, ev_middle_press = 6, ev_left_release = 7,
                        ev_right_release = 8, ev_middle_release = 9, ev_mouse_enter = 10, ev_mouse_leave = 11,
                        ev_global_left_button = 50, ev_global_right_button = 51, ev_global_middle_button = 52,
                        ev_global_left_press = 53, ev_global_right_press = 54, ev_global_middle_press = 55,
                        ev_global_left_release = 56, ev_global_right_release = 57, ev_global_middle_release = 58,
                        ev_mouse_wheel_up = 60, ev_mouse_wheel_down = 61;
// Subtypes of ev_gesture: on the instance; the global events are 64 more.
inline constexpr double ev_gesture_tap = 0, ev_gesture_double_tap = 1, ev_gesture_drag_start = 2,
                        ev_gesture_dragging = 3, ev_gesture_drag_end = 4, ev_gesture_flick = 5,
                        ev_gesture_pinch_start = 6, ev_gesture_pinch_in = 7, ev_gesture_pinch_out = 8,
                        ev_gesture_pinch_end = 9, ev_gesture_rotate_start = 10, ev_gesture_rotating = 11,
                        ev_gesture_rotate_end = 12, ev_global_gesture_tap = 64, ev_global_gesture_double_tap = 65,
                        ev_global_gesture_drag_start = 66, ev_global_gesture_dragging = 67,
                        ev_global_gesture_drag_end = 68, ev_global_gesture_flick = 69,
                        ev_global_gesture_pinch_start = 70, ev_global_gesture_pinch_in = 71,
                        ev_global_gesture_pinch_out = 72, ev_global_gesture_pinch_end = 73,
                        ev_global_gesture_rotate_start = 74, ev_global_gesture_rotating = 75,
                        ev_global_gesture_rotate_end = 76;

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

// Vertex formats (vertex_format_add_custom): element types and usages.
inline constexpr double vertex_type_float1 = 1, vertex_type_float2 = 2, vertex_type_float3 = 3, vertex_type_float4 = 4,
                        vertex_type_colour = 5, vertex_type_color = 5, vertex_type_ubyte4 = 6;
inline constexpr double vertex_usage_position = 1, vertex_usage_colour = 2, vertex_usage_color = 2,
                        vertex_usage_normal = 3, vertex_usage_texcoord = 4, vertex_usage_blendweight = 5,
                        vertex_usage_blendindices = 6;

// Primitive types (draw_primitive_begin, vertex_submit) and matrices (matrix_get, matrix_set).
inline constexpr double pr_pointlist = 1, pr_linelist = 2, pr_linestrip = 3, pr_trianglelist = 4,
                        pr_trianglestrip = 5, pr_trianglefan = 6;
inline constexpr double matrix_view = 0, matrix_projection = 1, matrix_world = 2;

// Time sources (time_source_get_state), game speed and sprite speed units.
inline constexpr double time_source_global = 0, time_source_game = 1;
inline constexpr double time_source_units_seconds = 0, time_source_units_frames = 1;
inline constexpr double time_source_state_initial = 0, time_source_state_active = 1, time_source_state_paused = 2,
                        time_source_state_stopped = 3;
inline constexpr double gamespeed_fps = 0, gamespeed_microseconds = 1;
inline constexpr double spritespeed_framespersecond = 0, spritespeed_framespergameframe = 1;

// Layer element types (layer_get_element_type) and the bits of a tilemap cell (tilemap_get,
// tilemap_set, tile_get_index).
inline constexpr double layerelementtype_undefined = 0, layerelementtype_background = 1,
                        layerelementtype_instance = 2, layerelementtype_oldtilemap = 3, layerelementtype_sprite = 4,
                        layerelementtype_tilemap = 5, layerelementtype_particlesystem = 6, layerelementtype_tile = 7,
                        layerelementtype_sequence = 8;
inline constexpr double tile_index_mask = 0x7FFFF, tile_mirror = 0x10000000, tile_flip = 0x20000000,
                        tile_rotate = 0x40000000;

// Sprites' nine-slice tile modes (nineslice's tilemode members).
inline constexpr double nineslice_stretch = 0, nineslice_repeat = 1, nineslice_mirror = 2, nineslice_blank = 3,
                        nineslice_hide = 4;

// Particles: type shapes (part_type_shape), emitter distributions and shapes (part_emitter_region).
inline constexpr double pt_shape_pixel = 0, pt_shape_disk = 1, pt_shape_square = 2, pt_shape_line = 3,
                        pt_shape_star = 4, pt_shape_circle = 5, pt_shape_ring = 6, pt_shape_sphere = 7,
                        pt_shape_flare = 8, pt_shape_spark = 9, pt_shape_explosion = 10, pt_shape_cloud = 11,
                        pt_shape_smoke = 12, pt_shape_snow = 13;
inline constexpr double ps_distr_linear = 0, ps_distr_gaussian = 1, ps_distr_invgaussian = 2;
inline constexpr double ps_shape_rectangle = 0, ps_shape_ellipse = 1, ps_shape_diamond = 2, ps_shape_line = 3;

// Animation curve channel types (animcurve_channel_new's type member) and sequence track types.
inline constexpr double animcurvetype_linear = 0, animcurvetype_catmullrom = 1, animcurvetype_bezier = 2;
inline constexpr double seqtracktype_graphic = 1, seqtracktype_audio = 2, seqtracktype_real = 3,
                        seqtracktype_colour = 4, seqtracktype_color = 4, seqtracktype_bool = 5,
                        seqtracktype_string = 6, seqtracktype_sequence = 7, seqtracktype_clipmask = 8,
                        seqtracktype_clipmask_mask = 9, seqtracktype_clipmask_subject = 10, seqtracktype_group = 11,
                        seqtracktype_spriteframes = 13, seqtracktype_instance = 14, seqtracktype_text = 17,
                        seqtracktype_particlesystem = 18;

// Operating systems (os_type).
inline constexpr double os_windows = 0, os_macosx = 1, os_ios = 3, os_android = 4, os_linux = 6, os_tvos = 20;

// Data structures (ds_exists) and networking.
inline constexpr double ds_type_map = 1, ds_type_list = 2, ds_type_stack = 3, ds_type_queue = 4, ds_type_grid = 5,
                        ds_type_priority = 6;
inline constexpr double network_socket_tcp = 0, network_socket_udp = 1;
inline constexpr double network_type_connect = 1, network_type_disconnect = 2, network_type_data = 3;

}  // namespace script::constants
