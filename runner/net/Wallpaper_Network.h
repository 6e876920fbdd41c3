// Wallpaper_Network: the link to a live-wallpaper host on a local TCP port (length-prefixed JSON
// messages), the configuration scripts declare with wallpaper_set_config and read through
// wallpaper_config, and Other event 79 after each change of it.
//
// Everything runs on the main thread. What the host sends is never trusted: a message that does
// not parse, or an update of the wrong shape, is printed on the debug console and dropped (any
// local program can open the port), while wallpaper_set_config keeps its runtime errors.
#pragma once
#include <cstdint>
#include <string>

#include "net/Network_Socket.h"

constexpr int32_t kWallpaperPort = 38183;
constexpr int32_t kWallpaperBufferSize = 65536;             // one read, and the longest message
constexpr int32_t kWallpaperLengthPrefix = 4;               // u32 little-endian byte count
constexpr int64_t kWallpaperPingInterval = 10000000;        // microseconds between pings (and reconnects)
constexpr int32_t kEventWallpaperConfig = 79;               // Other event after a configuration change

// "-wallpaper": messages reach the host only while it is set.
extern bool g_wallpaper_mode;

class NetworkManager {
 public:
  // The one manager, made on first use (not connected).
  static NetworkManager* Instance();
  // Start-up in wallpaper mode: the manager and its first connection.
  static void Start();
  // The last step of the frame's update in wallpaper mode.
  static void Process();

  void Connect();
  void Disconnect();
  // The length prefix and the bytes in one write: its result, -1 without a socket or for a
  // message longer than the host may receive.
  int32_t Send(const char* bytes, int32_t length);
  void HandleMessage(const char* text);
  void Step();

  tdSocket* m_socket = nullptr;
  NetBytes m_read;      // one read
  NetBytes m_message;   // one message and its NUL
  NetBytes m_send;      // prefix and message
  NetBytes m_pending;   // bytes of a message that has not fully arrived
  int64_t m_lastPing = 0;
  std::string m_host = "localhost";
  int32_t m_port = kWallpaperPort;
  int64_t m_pingInterval = kWallpaperPingInterval;
};

// wallpaper_set_config, in the "Multiplayer.." group.
void InitWallpaperFunctions();
// wallpaper_config, after the global builtin variables.
void InitWallpaperVariables();
