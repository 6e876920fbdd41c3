// The worked examples of docs/writing-a-game.md, read by the tests that pack or run them as the page
// gives them. The suite that includes this defines QVL_SOURCE_DIR, the source folder.
#pragma once
#include <fstream>
#include <string>

namespace testing_docs {

// The first block of docs/writing-a-game.md opened by `fence` ("```json") that holds `holding`, as it
// stands; empty when there is none.
inline std::string DocumentBlock(const std::string& fence, const std::string& holding) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + "/docs/writing-a-game.md");
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && line == "```") {
      if (block.find(holding) != std::string::npos) return block;
      inside = false;
      block.clear();
      continue;
    }
    if (inside) block += line + "\n";
    inside = inside || line == fence;
  }
  return "";
}

}  // namespace testing_docs
