// Zip_Archive: zip archives that scripts build (zip_create, zip_add_file) and save asynchronously
// (zip_save): the sources are loaded with asynchronous buffer loads, the archive is built in a
// buffer over libzip and written with an asynchronous buffer save, and a Save-Load event reports it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Object_Class.h"

struct TdZipFileEntry {
  std::string name;    // inside the archive
  std::string source;  // file name as given
  int32_t buffer = -1;
};

class TdZipFile : public TdObjectBase {
 public:
  TdZipFile();
  ~TdZipFile() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  int32_t m_saveId = -1;
  int32_t m_level = 0;  // recorded; entries are always deflated at level 9
  std::vector<TdZipFileEntry> m_entries;
  std::atomic<int32_t> m_pendingLoads{0};
  std::atomic<bool> m_saving{false};
  std::string m_outputPath;
  int32_t m_archiveBuffer = -1;
  int32_t m_tempBuffer = -1;
  int32_t m_status = 0;
};

// The archive's bytes built from name/bytes pairs (deflated, level 9); empty on failure.
std::vector<uint8_t> Zip_BuildArchive(const std::vector<std::pair<std::string, std::pair<const void*, int32_t>>>& entries);

// Registers zip_create, zip_add_file and zip_save (called by the file registrar).
void InitZipArchiveFunctions();
