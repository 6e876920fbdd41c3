// Command line: the options the runner reads at start-up.
#pragma once

// Reads the options and applies them to the services they switch: "-game <file>",
// "-noerrors", "-headless", "-output <file>", "-debugoutput <file>", "-outputdebugstring",
// "-sleepmargin <ms>", and "-multivb", "-novb" and "-manualvsync", which make their
// "options.ini" keys be ignored. An option's missing argument is read as the empty text.
// Unknown tokens are left for the scripts (parameter_count, parameter_string).
void ParseCommandLine(int argc, const char* const* argv);

// "-headless": no frame loop, no dialogs, no collector.
bool CommandLine_Headless();
