// Buffer_Async: queued buffer saves and loads, optionally collected into a named group, done by the
// asynchronous pass and reported to scripts as a Save-Load event with {"id", "status", "error"}.
#pragma once
#include <cstdint>

// The Other event number of a finished save or load.
constexpr int32_t kEventSaveLoad = 72;
// Request states of the asynchronous list.
constexpr int32_t kAsyncStateCreated = 1;
constexpr int32_t kAsyncStateFinished = 7;

struct BufferAsyncNode {
  BufferAsyncNode* next = nullptr;
  int32_t index = -1;
  char* name = nullptr;    // owned copy
  uint8_t* data = nullptr;  // save: owned copy of the bytes; load: null
  int32_t size = 0;         // save: bytes in data; load: bytes to copy, -1 for all
  int32_t offset = 0;       // save: first byte taken; load: target offset
  void* user = nullptr;
  bool skip = false;
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT;
// Called once the finished request is delivered; returns the event number and sets the map.
using BufferAsyncProcess = int32_t (*)(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map);

class ASYNC_SAVE_LOAD_REQ_CONTEXT {
 public:
  ASYNC_SAVE_LOAD_REQ_CONTEXT();
  ~ASYNC_SAVE_LOAD_REQ_CONTEXT();
  ASYNC_SAVE_LOAD_REQ_CONTEXT(const ASYNC_SAVE_LOAD_REQ_CONTEXT&) = delete;
  ASYNC_SAVE_LOAD_REQ_CONTEXT& operator=(const ASYNC_SAVE_LOAD_REQ_CONTEXT&) = delete;

  int32_t m_id = 0;
  int32_t m_state = kAsyncStateCreated;
  BufferAsyncNode* m_nodes = nullptr;
  char* m_groupName = nullptr;
  bool m_save = false;
  int32_t m_status = 1;
  int32_t m_error = 0;
  bool m_group = false;
  bool m_noGroupFolder = false;
  BufferAsyncProcess m_process = nullptr;
  void* m_user = nullptr;
};

// Per-frame work of a request (once: nothing when it is finished already).
void BufferAsync_Work(ASYNC_SAVE_LOAD_REQ_CONTEXT* request);
// Default process callback: releases the loads' hold on their buffers and makes the event map.
int32_t BufferAsync_Process(ASYNC_SAVE_LOAD_REQ_CONTEXT* request, void* user, int32_t* map);
// Makes the request record of a node list (taken over); -1 when the group mixes bundle and save files.
int32_t BufferAsync_Start(bool save, BufferAsyncNode* nodes, const char* groupName, bool group,
                          BufferAsyncProcess process, void* user, bool reset);

// Runner-level entry points (the zip archive layer passes callbacks of its own).
int32_t Buffer_SaveAsync(int32_t index, const char* name, int32_t offset, int32_t size, BufferAsyncProcess process,
                         void* user, void* extra, bool groupFlag, const char* groupName);
int32_t Buffer_LoadAsync(int32_t index, const char* name, int32_t offset, int32_t size, BufferAsyncProcess process,
                         void* user, void* extra, bool groupFlag, const char* groupName);

// Group state: open group, pending lists; closed and emptied at game end.
void BufferAsync_Reset();

// The stand-in list's post entry (the default of the neighbour table).
void BufferAsync_PostStandIn(ASYNC_SAVE_LOAD_REQ_CONTEXT* request);
// Stand-in of the asynchronous pass until it exists: works every posted request, delivers the
// finished ones in posting order to `deliver` (event number, map) and deletes them.
void BufferAsync_RunStandInPass(void (*deliver)(int32_t event, int32_t map, void* user), void* user);
