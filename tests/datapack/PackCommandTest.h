// A fixture that runs the datapack command on manifests written into a folder of its own,
// keeping what the command printed to stderr and the file it wrote.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "GameDataTest.h"
#include "datapack/Command.h"

class PackCommandTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("datapack_command_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    GameDataTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Runs "datapack -o out.win [options] manifest.json" on the text (defaultCodeList as the
  // executable's default list); returns the exit code and keeps stderr.
  int Pack(const std::string& manifest, const std::vector<std::string>& options = {},
           const char* defaultCodeList = nullptr) {
    std::ofstream(dir_ / "manifest.json", std::ios::binary) << manifest;
    const std::string out = Out(), in = (dir_ / "manifest.json").string();
    std::vector<const char*> argv = {"datapack", "-o", out.c_str()};
    for (const std::string& o : options) argv.push_back(o.c_str());
    argv.push_back(in.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = datapack::RunCommand(int(argv.size()), argv.data(), defaultCodeList);
    errors_ = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return code;
  }
  std::string Out() const { return (dir_ / "out.win").string(); }
  std::vector<uint8_t> Packed() const {
    std::ifstream in(Out(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::string errors_;
};
