// Code_With: with-blocks: the snapshot of objects a target names, visited from the last collected
// to the first, with self and other switched for the block's body.
//
// Invariant while a block runs: list[0] is null, the cursor points one past the entry that
// became self last, and the object that is self now is not in the list below the cursor.
#pragma once
#include <cstdint>

#include "core/Value.h"

class TdObjectBase;

struct WithIterator {
  TdObjectBase* savedSelf;
  TdObjectBase* savedOther;
  TdObjectBase** list;    // null when none
  TdObjectBase** cursor;  // into list
};

// Starts the block: more than 0 runs the body (then Code_WithNext until false, then
// Code_WithEnd); 0 or -1 skip it. self and other are the compiled function's variables.
int32_t Code_WithBegin(WithIterator* it, TdObjectBase** self, TdObjectBase** other, const RValue* target);
bool Code_WithNext(WithIterator* it, TdObjectBase** self);
void Code_WithEnd(WithIterator* it, TdObjectBase** self, TdObjectBase** other);
// The unwind path: frees the list only.
void Code_WithFreeList(WithIterator* it);
// The instances of an object and its descendants, with those of the pending lists.
int32_t Code_WithBuildList(WithIterator* it, TdObjectBase** self, TdObjectBase** other, int32_t objectIndex);
