// datapack: packs a game manifest into the game data file ("data.win" unless -o names another).
#include "datapack/Command.h"

// The code list the build writes beside the runner (see runner/CMakeLists.txt).
int main(int argc, char** argv) { return datapack::RunCommand(argc, argv, DATAPACK_CODE_LIST); }
