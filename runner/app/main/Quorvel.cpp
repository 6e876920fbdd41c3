// Process entry of the runner: the default game file, the command line, start-up, loading and shutdown.
#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Code_Error.h"
#include "data/GameData_Load.h"
#include "platform/fs.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  Error_SetMainThread();
  // "data.win" beside the executable is the game file when it can be opened; "-game" replaces it.
  const std::string exe = plat::Process_ExecutablePath();
  if (!exe.empty()) {
    const std::string beside = exe.substr(0, exe.rfind('/') + 1) + "data.win";
    if (std::FILE* f = std::fopen(beside.c_str(), "rb")) {
      std::fclose(f);
      GameData_SetGameFileName(beside.c_str());
    }
  }
  ParseCommandLine(argc, argv);
  if (!Runner_Init()) return 0;
  const bool started = Runner_LoadAndStart();
  if (started) Runner_PrintLoaded();
  Runner_Shutdown();
  return started ? 0 : 1;
}
