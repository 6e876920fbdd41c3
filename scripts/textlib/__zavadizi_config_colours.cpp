// __zavadizi_config_colours: the library's one struct of named colours (member name = colour name,
// value = a 0xBBGGRR number), made on the first call by its literal and kept: every holder of the
// table (zavadizi_color_set and _get, the colour conversion, the markup parser) sees the same struct.
#include "textlib/zavadizi.h"

using script::Member;
using script::Value;

QVL_VARIABLE(_colours);
QVL_VARIABLE(c_aqua);
QVL_VARIABLE(c_black);
QVL_VARIABLE(c_blue);
QVL_VARIABLE(c_dkgray);
QVL_VARIABLE(c_dkgrey);
QVL_VARIABLE(c_fuchsia);
QVL_VARIABLE(c_gray);
QVL_VARIABLE(c_green);
QVL_VARIABLE(c_grey);
QVL_VARIABLE(c_lime);
QVL_VARIABLE(c_ltgray);
QVL_VARIABLE(c_ltgrey);
QVL_VARIABLE(c_maroon);
QVL_VARIABLE(c_navy);
QVL_VARIABLE(c_olive);
QVL_VARIABLE(c_orange);
QVL_VARIABLE(c_purple);
QVL_VARIABLE(c_red);
QVL_VARIABLE(c_silver);
QVL_VARIABLE(c_teal);
QVL_VARIABLE(c_white);
QVL_VARIABLE(c_yellow);
QVL_VARIABLE(c_coquelicot);
QVL_VARIABLE(c_smaragdine);
QVL_VARIABLE(c_xanadu);
QVL_VARIABLE(c_amaranth);
QVL_GLOBAL_VARIABLE(__zavadizi_config_colours);

namespace {

struct NamedColour {
  const script::Variable* name;
  double bgr;
};
// The literal's 22 constant members, in its order.
const NamedColour kConstantColours[] = {
    {&var_c_aqua, 0xFFFF00},
    {&var_c_black, 0x000000},
    {&var_c_blue, 0xFF0000},
    {&var_c_dkgray, 0x404040},
    {&var_c_dkgrey, 0x404040},
    {&var_c_fuchsia, 0xFF00FF},
    {&var_c_gray, 0x808080},
    {&var_c_green, 0x008000},
    {&var_c_grey, 0x808080},
    {&var_c_lime, 0x00FF00},
    {&var_c_ltgray, 0xC0C0C0},
    {&var_c_ltgrey, 0xC0C0C0},
    {&var_c_maroon, 0x000080},
    {&var_c_navy, 0x800000},
    {&var_c_olive, 0x008080},
    {&var_c_orange, 0x40A0FF},
    {&var_c_purple, 0x800080},
    {&var_c_red, 0x0000FF},
    {&var_c_silver, 0xC0C0C0},
    {&var_c_teal, 0x808000},
    {&var_c_white, 0xFFFFFF},
    {&var_c_yellow, 0x00FFFF},
};

}  // namespace

QVL_SCRIPT(__zavadizi_config_colours) {
  QVL_FRAME;
  const Member colours = zavadizi::Static(QVL_ENTRY(__zavadizi_config_colours), var__colours, [&] {
    // The four computed colours are the literal's arguments: converted before it is built.
    const Value coquelicot = script::CallScript(qvl_Script_zavadizi_rgb_to_bgr, self, other, 0xFF3800);
    const Value smaragdine = script::CallScript(qvl_Script_zavadizi_rgb_to_bgr, self, other, 0x50C875);
    const Value xanadu = script::CallScript(qvl_Script_zavadizi_rgb_to_bgr, self, other, 0x738678);
    const Value amaranth = script::CallScript(qvl_Script_zavadizi_rgb_to_bgr, self, other, 0xE52B50);
    const Value literal = script::NewStruct();
    TdObjectBase* s = literal.Object();
    for (const NamedColour& c : kConstantColours) Member(s, *c.name) = c.bgr;
    Member(s, var_c_coquelicot) = coquelicot;
    Member(s, var_c_smaragdine) = smaragdine;
    Member(s, var_c_xanadu) = xanadu;
    Member(s, var_c_amaranth) = amaranth;
    return literal;
  });
  return script::Return(result, colours);
}

QVL_GLOBAL_SCRIPT(__zavadizi_config_colours) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_config_colours, qvl_Script___zavadizi_config_colours}});
  return result;
}
