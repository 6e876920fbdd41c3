// __zavadizi_gen_10_set_padding_flags: step 10 of a model's build. Sets the four padding flags of the
// model, which say for each side whether its padding widens the box on that side or on the opposite
// one, so that the edge the text is anchored to stays put: from the vertical alignment, and from the
// horizontal alignments that the lines used.
#include "textlib/zavadizi_generator.h"

using script::Member;
using script::Value;
using namespace script::constants;

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__uses_halign_left);
QVL_VARIABLE(__uses_halign_center);
QVL_VARIABLE(__uses_halign_right);
QVL_VARIABLE(__valign);
QVL_VARIABLE(__pad_bbox_l);
QVL_VARIABLE(__pad_bbox_t);
QVL_VARIABLE(__pad_bbox_r);
QVL_VARIABLE(__pad_bbox_b);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_10_set_padding_flags);


QVL_SCRIPT(__zavadizi_gen_10_set_padding_flags) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_10_set_padding_flags), var__generator_state, self, other);
  TdObjectBase* state = generatorState.Object();

  const Value valign = Member(self, var___valign).Get();
  if (valign == fa_top) {
    Member(self, var___pad_bbox_t) = false;
    Member(self, var___pad_bbox_b) = true;
  } else if (valign == fa_middle) {
    Member(self, var___pad_bbox_t) = true;
    Member(self, var___pad_bbox_b) = true;
  } else if (valign == fa_bottom) {
    Member(self, var___pad_bbox_t) = true;
    Member(self, var___pad_bbox_b) = false;
  }

  const bool left = Member(state, var___uses_halign_left).Get().Bool();
  const bool center = Member(state, var___uses_halign_center).Get().Bool();
  const bool right = Member(state, var___uses_halign_right).Get().Bool();
  if (center) {
    Member(self, var___pad_bbox_l) = true;
    Member(self, var___pad_bbox_r) = true;
  } else if (left && right) {
    Member(self, var___pad_bbox_l) = true;
    Member(self, var___pad_bbox_r) = true;
  } else if (left) {
    Member(self, var___pad_bbox_l) = false;
    Member(self, var___pad_bbox_r) = true;
  } else if (right) {
    Member(self, var___pad_bbox_l) = true;
    Member(self, var___pad_bbox_r) = false;
  } else {
    Member(self, var___pad_bbox_l) = false;
    Member(self, var___pad_bbox_r) = true;
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_10_set_padding_flags) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_10_set_padding_flags, qvl_Script___zavadizi_gen_10_set_padding_flags}});
  return result;
}
