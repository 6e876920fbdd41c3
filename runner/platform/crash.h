// Platform crash handling: fatal signals (segmentation fault, bus error, illegal instruction,
// arithmetic fault, abort) end in one handler that writes a text report with a backtrace of the
// native stack, then ends the process with exit code 1. No process memory goes into the report.
// A full report adds, beside it, every thread's backtrace and the process's memory map.
#pragma once
#include <string>

namespace plat {

// Adds the runner's own lines (the script call stack) to a report; called on the crashing
// thread inside the signal handler, so it must not allocate much or take locks.
using CrashDescribe = void (*)(std::string* out);

// Installs the handlers. The report goes to standard output and, when `reportPath` is not empty,
// into that file (its folder is created). With `full`, the backtraces of every thread go into
// "<report>.threads.txt" and the memory map (/proc/self/maps) into "<report>.maps.txt", where
// <report> is the report's path without its extension; without a report file, or when their own
// files cannot be made, they go to standard output after the report.
void Crash_Install(CrashDescribe describe, const std::string& reportPath, bool full = false);
// The files a full report writes beside the report at `reportPath`.
std::string Crash_ThreadsPath(const std::string& reportPath);
std::string Crash_MapsPath(const std::string& reportPath);
void Crash_Uninstall();
// A new random identifier (UUID text form) for report file names.
std::string Crash_NewId();
// The backtrace of the calling thread, one frame per line.
std::string Crash_Backtrace();

}  // namespace plat
