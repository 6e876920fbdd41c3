// The runner's built-in shader pairs as GLSL 330 core sources: colour (format 16), textured
// (24), full (36, lighting off) and full lit (36, lighting on). They read the constant buffers
// of the device state block (StateManagerM.h, which also fixes the alpha-test rule and the
// lighting formula they follow).
#pragma once
#include <cstdint>

enum BuiltInShaderPair : int32_t { kShaderColour = 0, kShaderTextured = 1, kShaderFull = 2, kShaderFullLit = 3 };
constexpr int32_t kBuiltInShaderPairs = 4;

struct BuiltInShaderSource {
  const char* vertex;
  const char* pixel;
  const char* pixelPlain;  // the pixel shader for alpha test and fog both off (no discard, no fog)
};
const BuiltInShaderSource& BuiltInShader_Source(int32_t pair);

// Block names by slot, as the gpu layer binds them.
extern const char* const kBuiltInVertexBlocks[3];
extern const char* const kBuiltInPixelBlocks[1];
extern const char* const kBuiltInSamplers[1];
