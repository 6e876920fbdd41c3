// VM_Bind: code entries of the game data bound to their bytecode when no compiled function
// takes them.
#pragma once

class CCode;

// The entry's VMBuffer over the loaded image's bytecode at its code index, prepared at once (a
// refusal is a load error); nothing when the game data holds no bytecode there.
void VM_BindBytecode(CCode* code);
// Frees the buffer VM_BindBytecode made for the entry; buffers set by others are left alone.
void VM_ReleaseBytecode(CCode* code);
