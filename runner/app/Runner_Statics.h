// Runner_Statics: the start-up state of the static tables of the runtime core, the game data and
// files, and the objects, instances and events, established in one place. The runner calls it at
// the start of every pass (a relaunch starts from the same state as the process); tests call it to
// put the tables back.
#pragma once

// Consoles: the constant debug, output and load consoles. Game pacer: reset at fps 0. Random
// generator: the state of seed 0. Collector object table: 128 empty slots, slot 0 handed out
// first, and the variable-name tables empty, both only while no script object exists (the
// objects of a run hold their slots and member ids). High-score table: every name "<nobody>",
// every score 0. Buffers, file slots and the queued saved-game load: none. Instance-id map,
// pending-instance lists and their changed flags, per-event object lists: empty. Time sources:
// the three roots only. The runner's game globals (score, lives, health, captions): their
// start-up values.
void Runner_ResetStaticTables();
