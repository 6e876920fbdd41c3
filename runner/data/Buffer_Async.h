// Buffer_Async: queued buffer saves and loads, optionally collected into a named group, done by the
// asynchronous pass and reported to scripts as a Save-Load event with {"id", "status", "error"}.
#pragma once
#include <cstdint>

#include "data/Http_Request.h"

// The Other event number of a finished save or load.
constexpr int32_t kEventSaveLoad = 72;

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

// A record of the asynchronous list: the pass works it each frame (BufferAsync_Work) and delivers
// it through m_bufferProcess once it is finished.
class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
 public:
  ASYNC_SAVE_LOAD_REQ_CONTEXT();
  ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

  BufferAsyncNode* m_nodes = nullptr;
  char* m_groupName = nullptr;
  bool m_save = false;
  int32_t m_status = 1;
  int32_t m_error = 0;
  bool m_group = false;
  bool m_noGroupFolder = false;
  BufferAsyncProcess m_bufferProcess = nullptr;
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
// The whole used size of the buffer saved on its own: never grouped, the script's open group and its
// pending lists are left alone and nothing is raised (-1 when the buffer does not exist). Callers on
// other threads hold the buffers' frame lock.
int32_t Buffer_SaveAsyncAlone(int32_t index, const char* name, BufferAsyncProcess process, void* user);
int32_t Buffer_LoadAsync(int32_t index, const char* name, int32_t offset, int32_t size, BufferAsyncProcess process,
                         void* user, void* extra, bool groupFlag, const char* groupName);

// Group state: open group, pending lists; closed and emptied at game end.
void BufferAsync_Reset();
