// Collector state shared by the collector's modules (main thread only).
#pragma once
#include <cstdint>

#include "core/GC_Main.h"

struct GCMarkEntry {
  void* pointer;  // object, or value when isValue is set
  uint8_t isValue;
  uint8_t force;
};

struct GCState {
  // Object table.
  TdObjectBase** table = nullptr;
  int32_t tableCapacity = 0;
  int32_t liveCount = 0;
  int32_t lowestFreeHint = 0;
  int32_t* freeSlots = nullptr;
  int32_t freeSlotCount = 0;

  GCGeneration generations[kGCGenerationCount];

  uint32_t collectionNumber = 1;
  int32_t highestGenerationMarked = 5;  // 5 while idle
  bool forceMark = false;
  int32_t markedCount = 0;
  bool inProgress = false;
  int32_t collectingGeneration = 0;
  int32_t processedIndex = 0;
  int32_t sweepStart = 0;
  int32_t sweepEnd = 0;
  float workMinimum = 0.0f;
  int32_t previousLiveCount = -1;
  int32_t nextGenerations = 0;
  int32_t generationCollected = 0;
  int32_t collectorFrame = 0;
  bool collectRequested = false;
  bool statisticsValid = false;
  bool enabled = true;
  bool threadedFree = true;
  bool threadedFreeRequested = true;
  int64_t budgetMicros = 100;

  GCMarkEntry* markStack = nullptr;
  int32_t markStackCount = 0;
  int32_t markStackCapacity = 0;
  uint32_t* bitmap = nullptr;
  int32_t bitmapWords = 0;

  int32_t allocationGeneration = 0;
};

extern GCState g_GC;
