// Process entry of the runner.
#include <cstdio>

#include "app/CommandLine.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"

int main(int argc, char** argv) {
  ParseCommandLine(argc, argv);
  Timing_Init();
  MemoryManager::Start();
  std::printf(
      "runner: started the core services (clock, memory manager); loading and playing game data is not built "
      "yet, so no game was run.\n");
  return 0;
}
