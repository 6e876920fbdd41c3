// The worked examples of the documents under docs/, read by the tests that pack or run them as the
// pages give them. The suite that includes this defines QVL_SOURCE_DIR, the source folder.
#pragma once
#include <fstream>
#include <string>

namespace testing_docs {

// The first block of the document (a path under docs/) opened by `fence` ("```json") that holds
// `holding`, as it stands; empty when there is none.
inline std::string DocumentBlockOf(const std::string& document, const std::string& fence, const std::string& holding) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + "/docs/" + document);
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

// The same block of docs/writing-a-game.md.
inline std::string DocumentBlock(const std::string& fence, const std::string& holding) {
  return DocumentBlockOf("writing-a-game.md", fence, holding);
}

}  // namespace testing_docs
