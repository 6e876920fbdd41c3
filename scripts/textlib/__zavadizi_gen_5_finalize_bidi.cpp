// __zavadizi_gen_5_finalize_bidi: step 5 of a model's build. Gives every neutral word (spaces,
// punctuation) a direction from the strong words around it and the paragraph's direction, so that the
// later steps see every word as left to right or right to left. Only text with right-to-left script
// needs it.
#include "textlib/zavadizi_generator.h"

using script::Member;
using script::Value;
using zavadizi::CellReal;
using zavadizi::SetCell;

QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__has_r2l);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__word_count);
QVL_VARIABLE(__overall_bidi);

QVL_GLOBAL_VARIABLE(__zavadizi_gen_5_finalize_bidi);

QVL_SCRIPT(__zavadizi_gen_5_finalize_bidi) {
  QVL_FRAME;
  const Value generatorState =
      zavadizi::GeneratorState(QVL_ENTRY(__zavadizi_gen_5_finalize_bidi), var__generator_state, self, other);
  if (!Member(self, var___has_r2l).Get().Bool()) return result;

  TdObjectBase* state = generatorState.Object();
  DsGridView wordGrid(Member(state, var___word_grid).Get().ToInt32());
  const double wordCount = Member(state, var___word_count).Get().Real();
  const double overallBidi = Member(state, var___overall_bidi).Get().Real();

  for (double i = 0; i < wordCount; ++i) {
    if (CellReal(wordGrid, i, kWordBidiFound) > kBidiNeutral) continue;
    double previous = i > 0 ? CellReal(wordGrid, i - 1, kWordBidi) : kBidiNeutral;
    double next = i < wordCount - 1 ? CellReal(wordGrid, i + 1, kWordBidi) : kBidiNeutral;
    if (previous <= kBidiNeutral) previous = next;
    if (next <= kBidiNeutral) next = previous;
    double final = previous != overallBidi && next != overallBidi ? previous : overallBidi;
    if (final <= kBidiNeutral) final = kBidiL2R;
    SetCell(wordGrid, i, kWordBidi, final);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_gen_5_finalize_bidi) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_gen_5_finalize_bidi, qvl_Script___zavadizi_gen_5_finalize_bidi}});
  return result;
}
