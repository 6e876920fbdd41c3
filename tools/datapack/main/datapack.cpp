// datapack: packs a game manifest into the game data file ("data.win" unless -o names another).
#include "datapack/Command.h"

int main(int argc, char** argv) { return datapack::RunCommand(argc, argv); }
