// vmasm: assembles a bytecode text file into its code block.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "vmasm/Assembler.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: vmasm INPUT.asm -o OUTPUT.bin\nAssembles bytecode text into its code block.\n");
    return 0;
  }
  if (argc != 4 || std::strcmp(argv[2], "-o") != 0) {
    std::fprintf(stderr, "usage: vmasm INPUT.asm -o OUTPUT.bin\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "vmasm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const vmasm::Result r = vmasm::Assemble(text.str());
  if (!r.ok()) {
    std::fprintf(stderr, "vmasm: %s: %s\n", argv[1], r.error.c_str());
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(r.code.data()), std::streamsize(r.code.size()));
  if (!out) {
    std::fprintf(stderr, "vmasm: cannot write %s\n", argv[3]);
    return 1;
  }
  for (const vmasm::Function& f : r.functions) std::printf("%s at %u\n", f.name.c_str(), f.offset);
  return 0;
}
