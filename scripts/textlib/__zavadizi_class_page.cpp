// __zavadizi_class_page: one page of a built model: its range of lines and glyphs, its box, its
// events and regions, and one vertex buffer per texture that the vertex-buffer step writes. The page
// ends and freezes its buffers, draws them with their shader, filter and uniforms, and deletes them
// when flushed. Every buffer is also entered, beside a weak reference to its page, in the cache
// state's two vertex-buffer arrays, so that the library tick deletes the buffers of a page that the
// collector freed without a flush.
//
// A vertex-buffer record is an array of nine slots: buffer, texture, SDF range (undefined for a
// standard font), SDF thickness offset, texel width, texel height, shader, 0, texture filter.
#include "textlib/zavadizi.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Member;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using zavadizi::Static;
using namespace script::constants;

QVL_FUNCTION(array_length);
QVL_FUNCTION(array_create);
QVL_FUNCTION(array_push);
QVL_FUNCTION(array_delete);
QVL_FUNCTION(array_resize);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(string);
QVL_FUNCTION(weak_ref_create);
QVL_FUNCTION(vertex_format_begin);
QVL_FUNCTION(vertex_format_add_position_3d);
QVL_FUNCTION(vertex_format_add_normal);
QVL_FUNCTION(vertex_format_add_colour);
QVL_FUNCTION(vertex_format_add_texcoord);
QVL_FUNCTION(vertex_format_add_custom);
QVL_FUNCTION(vertex_format_end);
QVL_FUNCTION(vertex_create_buffer);
QVL_FUNCTION(vertex_begin);
QVL_FUNCTION(vertex_end);
QVL_FUNCTION(vertex_freeze);
QVL_FUNCTION(vertex_submit);
QVL_FUNCTION(vertex_delete_buffer);
QVL_FUNCTION(texture_get_texel_width);
QVL_FUNCTION(texture_get_texel_height);
QVL_FUNCTION(shader_set);
QVL_FUNCTION(shader_reset);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(gpu_get_tex_filter);
QVL_FUNCTION(gpu_set_tex_filter);

QVL_VARIABLE(__zavadizi_state);
QVL_VARIABLE(__gc_vbuff_refs);
QVL_VARIABLE(__gc_vbuff_ids);
QVL_VARIABLE(__submit);
QVL_VARIABLE(__freeze);
QVL_VARIABLE(__get_glyph_data);
QVL_VARIABLE(__get_vertex_buffer);
QVL_VARIABLE(__finalize_vertex_buffers);
QVL_VARIABLE(__flush);
QVL_VARIABLE(__frames);
QVL_VARIABLE(__msdf_thickness_offset);
QVL_VARIABLE(__created_frame);
QVL_VARIABLE(__frozen);
QVL_VARIABLE(__character_count);
QVL_VARIABLE(__glyph_start);
QVL_VARIABLE(__glyph_end);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__line_start);
QVL_VARIABLE(__line_end);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__width);
QVL_VARIABLE(__height);
QVL_VARIABLE(__min_x);
QVL_VARIABLE(__min_y);
QVL_VARIABLE(__max_x);
QVL_VARIABLE(__max_y);
QVL_VARIABLE(__vertex_buffer_array);
QVL_VARIABLE(__texture_to_vertex_buffer_dict);
QVL_VARIABLE(__char_events);
QVL_VARIABLE(__line_events);
QVL_VARIABLE(__region_array);
QVL_VARIABLE(__uses_standard_font);
QVL_VARIABLE(__uses_msdf_font);
QVL_GLOBAL_VARIABLE(__zavadizi_class_page);

namespace {

// Shader asset indexes of the game data: the standard and the MSDF text shader.
constexpr double kShaderStandard = 2, kShaderMsdf = 5;
constexpr int32_t kSlotBuffer = 0, kSlotTexture = 1, kSlotSdfRange = 2, kSlotSdfThicknessOffset = 3,
                  kSlotTexelWidth = 4, kSlotTexelHeight = 5, kSlotShader = 6, kSlotFilter = 8;
constexpr double kRecordSlots = 9;

// Values a method keeps for the whole program run (its statics): the text vertex format and the MSDF
// shader's uniform handles, each made on first need.
struct MethodStatics {
  bool haveFormat = false;
  Value format;
  bool haveUniforms = false;
  Value texel, range, thicknessOffset, secondDraw;
};
MethodStatics& Kept() {
  static MethodStatics kept;
  return kept;
}

// record[slot], read in place (the read takes no copy of the record).
Value Slot(const RValue* record, int32_t slot) { return Value(*Code_ArrayGetForRead(const_cast<RValue*>(record), slot)); }
Value Slot(const Value& record, int32_t slot) { return Slot(record.Raw(), slot); }

// a != b. A number against undefined (the shader before the first record's) differs, as the
// operator finds them (they have no order), without its call; anything else takes the operator.
bool Differs(const Value& a, const Value& b) {
  if (a.Kind() == kKindNumber && b.Kind() == kKindUndefined) return true;
  return a != b;
}

// __submit (feather thickness, double draw)
QVL_SCRIPT_SIGNATURE(Submit) {
  QVL_FRAME;
  const Value featherThickness = Arg(argc, argv, 0);
  const bool doubleDraw = Arg(argc, argv, 1).Bool();
  const Value state = Member(self, var___zavadizi_state).Get();
  if (!zavadizi::EqualsTrue(Member(self, var___frozen).Get()) &&
      Member(self, var___created_frame).Get() < Target(state, var___frames).Get())
    zavadizi::CallMember(self, zavadizi::This(self, other), var___freeze);

  Value shader = Value::Undefined();
  // The records are read where the page holds them (nothing the loop calls writes the page or its
  // records); a member that is no array of the page's own is read as a value.
  RValue* held = zavadizi::OwnArrayMember(self, var___vertex_buffer_array);
  Value records = held != nullptr ? Value() : Member(self, var___vertex_buffer_array).Get();
  RValue* recordsValue = held != nullptr ? held : records.Raw();
  const int32_t count = held != nullptr ? held->pRefArray->m_length
                                        : Call(self, other, fn_array_length, records).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const RValue* record = Code_ArrayGetForRead(recordsValue, i);
    if (Differs(Slot(record, kSlotShader), shader)) {
      shader = Slot(record, kSlotShader);
      Call(self, other, fn_shader_set, shader);
    }
    const Value filter = Slot(record, kSlotFilter);
    Value savedFilter = Value::Undefined();
    if (!IsUndefined(filter)) {
      savedFilter = Call(self, other, fn_gpu_get_tex_filter);
      Call(self, other, fn_gpu_set_tex_filter, filter);
    }
    if (shader == Value(kShaderMsdf)) {
      MethodStatics& kept = Kept();
      if (!kept.haveUniforms) {
        kept.texel = Call(self, other, fn_shader_get_uniform, kShaderMsdf, "u_vTexel");
        kept.range = Call(self, other, fn_shader_get_uniform, kShaderMsdf, "u_fMSDFRange");
        kept.thicknessOffset = Call(self, other, fn_shader_get_uniform, kShaderMsdf, "u_fMSDFThicknessOffset");
        kept.secondDraw = Call(self, other, fn_shader_get_uniform, kShaderMsdf, "u_fSecondDraw");
        kept.haveUniforms = true;
      }
      Call(self, other, fn_shader_set_uniform_f, kept.texel, Slot(record, kSlotTexelWidth),
           Slot(record, kSlotTexelHeight));
      Call(self, other, fn_shader_set_uniform_f, kept.range, featherThickness * Slot(record, kSlotSdfRange));
      Call(self, other, fn_shader_set_uniform_f, kept.thicknessOffset,
           Target(state, var___msdf_thickness_offset).Get() + Slot(record, kSlotSdfThicknessOffset));
      Call(self, other, fn_vertex_submit, Slot(record, kSlotBuffer), pr_trianglelist, Slot(record, kSlotTexture));
      if (doubleDraw) {
        Call(self, other, fn_shader_set_uniform_f, kept.secondDraw, 1);
        Call(self, other, fn_vertex_submit, Slot(record, kSlotBuffer), pr_trianglelist, Slot(record, kSlotTexture));
        Call(self, other, fn_shader_set_uniform_f, kept.secondDraw, 0);
      }
    } else {
      Call(self, other, fn_vertex_submit, Slot(record, kSlotBuffer), pr_trianglelist, Slot(record, kSlotTexture));
    }
    if (!IsUndefined(filter)) Call(self, other, fn_gpu_set_tex_filter, savedFilter);
  }
  Call(self, other, fn_shader_reset);
  return result;
}

// __freeze ()
QVL_SCRIPT_SIGNATURE(Freeze) {
  QVL_FRAME;
  if (zavadizi::EqualsTrue(Member(self, var___frozen).Get())) return result;
  Value records = Member(self, var___vertex_buffer_array).Get();
  const int32_t count = Call(self, other, fn_array_length, records).ToInt32();
  for (int32_t i = 0; i < count; ++i) Call(self, other, fn_vertex_freeze, Slot(At(records, i).Get(), kSlotBuffer));
  Member(self, var___frozen) = true;
  return result;
}

// __get_glyph_data (glyph index): switched off in this configuration.
QVL_SCRIPT_SIGNATURE(GetGlyphData) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_error, self, other,
             "Cannot get glyph data, ZAVADIZI_ALLOW_GLYPH_DATA_GETTER = <false>\nPlease set "
             "ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to <true> to get glyph data");
  return result;
}

// __get_vertex_buffer (texture, SDF range, SDF thickness offset, texture filter, model)
QVL_SCRIPT_SIGNATURE(GetVertexBuffer) {
  QVL_FRAME;
  const Value texture = Arg(argc, argv, 0);
  const Value sdfRange = Arg(argc, argv, 1);
  const Value sdfThicknessOffset = Arg(argc, argv, 2);
  const Value filter = Arg(argc, argv, 3);
  const Value model = Arg(argc, argv, 4);

  const Value key = Call(self, other, fn_string, texture);
  const Value dict = Member(self, var___texture_to_vertex_buffer_dict).Get();
  const Value found = Call(self, other, fn_variable_struct_get, dict, key);
  if (!IsUndefined(found)) return script::Return(result, Slot(found, kSlotBuffer));

  double shader;
  if (IsUndefined(sdfRange)) {
    Target(model, var___uses_standard_font) = true;
    shader = kShaderStandard;
  } else {
    Target(model, var___uses_msdf_font) = true;
    shader = kShaderMsdf;
  }

  MethodStatics& kept = Kept();
  if (!kept.haveFormat) {
    Call(self, other, fn_vertex_format_begin);
    Call(self, other, fn_vertex_format_add_position_3d);
    Call(self, other, fn_vertex_format_add_normal);
    Call(self, other, fn_vertex_format_add_colour);
    Call(self, other, fn_vertex_format_add_texcoord);
    Call(self, other, fn_vertex_format_add_custom, 2, 2);
    kept.format = Call(self, other, fn_vertex_format_end);
    kept.haveFormat = true;
  }

  const Value buffer = Call(self, other, fn_vertex_create_buffer);
  Call(self, other, fn_vertex_begin, buffer, kept.format);

  Value refs = Member(self, var___gc_vbuff_refs).Get();
  Value ids = Member(self, var___gc_vbuff_ids).Get();
  Call(self, other, fn_array_push, refs, Call(self, other, fn_weak_ref_create, zavadizi::This(self, other)));
  Call(self, other, fn_array_push, ids, buffer);

  Value record = Call(self, other, fn_array_create, kRecordSlots);
  At(record, kSlotBuffer) = buffer;
  At(record, kSlotTexture) = texture;
  At(record, kSlotSdfRange) = sdfRange;
  At(record, kSlotSdfThicknessOffset) = sdfThicknessOffset;
  At(record, kSlotTexelWidth) = Call(self, other, fn_texture_get_texel_width, texture);
  At(record, kSlotTexelHeight) = Call(self, other, fn_texture_get_texel_height, texture);
  At(record, kSlotShader) = shader;
  At(record, kSlotFilter) = filter;

  Value records = Member(self, var___vertex_buffer_array).Get();
  At(records, Call(self, other, fn_array_length, records).ToInt32()) = record;
  Call(self, other, fn_variable_struct_set, dict, key, record);
  return script::Return(result, buffer);
}

// __finalize_vertex_buffers (freeze)
QVL_SCRIPT_SIGNATURE(FinalizeVertexBuffers) {
  QVL_FRAME;
  const Value freeze = Arg(argc, argv, 0);
  Value records = Member(self, var___vertex_buffer_array).Get();
  const int32_t count = Call(self, other, fn_array_length, records).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value buffer = Slot(At(records, i).Get(), kSlotBuffer);
    Call(self, other, fn_vertex_end, buffer);
    if (freeze.Bool()) Call(self, other, fn_vertex_freeze, buffer);
  }
  Member(self, var___frozen) = freeze;
  return result;
}

// __flush (): deletes the page's buffers and their entries in the cache state's arrays.
QVL_SCRIPT_SIGNATURE(Flush) {
  QVL_FRAME;
  Value records = Member(self, var___vertex_buffer_array).Get();
  Value refs = Member(self, var___gc_vbuff_refs).Get();
  Value ids = Member(self, var___gc_vbuff_ids).Get();
  const int32_t count = Call(self, other, fn_array_length, records).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value buffer = Slot(At(records, i).Get(), kSlotBuffer);
    Call(self, other, fn_vertex_delete_buffer, buffer);
    const Value index = CallScript(qvl_Script___zavadizi_array_find_index, self, other, ids, buffer);
    if (index >= Value(0)) {
      Call(self, other, fn_array_delete, refs, index, 1);
      Call(self, other, fn_array_delete, ids, index, 1);
    }
  }
  Member(self, var___texture_to_vertex_buffer_dict) = script::NewStruct();
  Call(self, other, fn_array_resize, records, 0);
  return result;
}

}  // namespace

QVL_SCRIPT(__zavadizi_class_page) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_page);
  const Value state =
      Static(entry, var___zavadizi_state, [&] { return CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const Value cache = CallScript(qvl_Script___zavadizi_get_cache_state, self, other);
  Static(entry, var___gc_vbuff_refs, [&] { return Target(cache, var___gc_vbuff_refs).Get(); });
  Static(entry, var___gc_vbuff_ids, [&] { return Target(cache, var___gc_vbuff_ids).Get(); });
  Static(entry, var___submit, [] { return script::Method(Submit); });
  Static(entry, var___freeze, [] { return script::Method(Freeze); });
  Static(entry, var___get_glyph_data, [] { return script::Method(GetGlyphData); });
  Static(entry, var___get_vertex_buffer, [] { return script::Method(GetVertexBuffer); });
  Static(entry, var___finalize_vertex_buffers, [] { return script::Method(FinalizeVertexBuffers); });
  Static(entry, var___flush, [] { return script::Method(Flush); });

  Member(self, var___created_frame) = Target(state, var___frames).Get();
  Member(self, var___frozen) = Value::Undefined();
  Member(self, var___character_count) = 0;
  Member(self, var___glyph_start) = Value::Undefined();
  Member(self, var___glyph_end) = Value::Undefined();
  Member(self, var___glyph_count) = 0;
  Member(self, var___line_start) = Value::Undefined();
  Member(self, var___line_end) = Value::Undefined();
  Member(self, var___line_count) = 0;
  Member(self, var___width) = 0;
  Member(self, var___height) = 0;
  Member(self, var___min_x) = 0;
  Member(self, var___min_y) = 0;
  Member(self, var___max_x) = 0;
  Member(self, var___max_y) = 0;
  Member(self, var___vertex_buffer_array) = zavadizi::EmptyArray();
  Member(self, var___texture_to_vertex_buffer_dict) = script::NewStruct();
  Member(self, var___char_events) = script::NewStruct();
  Member(self, var___line_events) = script::NewStruct();
  Member(self, var___region_array) = zavadizi::EmptyArray();
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_page) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_page, qvl_Script___zavadizi_class_page}});
  return result;
}
