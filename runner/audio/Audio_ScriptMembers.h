// Audio_ScriptMembers: installs the script classes of buses ("AudioBus") and effect structs (one
// class per effect type) with their members.
#pragma once

class AudioBus;
class AudioEffectStruct;

void AudioBus_InitScriptClass(AudioBus* bus);
void AudioEffectStruct_InitScriptClass(AudioEffectStruct* effect);
