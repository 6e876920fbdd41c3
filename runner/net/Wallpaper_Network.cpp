// Wallpaper_Network: NetworkManager (connect, ping, read, messages), the configuration schema,
// updates and reset, wallpaper_set_config and wallpaper_config.
#include "net/Wallpaper_Network.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "library/Json_DsMap.h"
#include "objects/Event_Class.h"

#include <json-c/json_object.h>

// Keeps a wallpaper's configuration in step with a host program over a TCP connection that carries
// JSON messages, each behind a little-endian length. wallpaper_set_config builds the configuration
// from the script's schema, keeps its JSON text for resets and sends schema and values to the
// host. NetworkManager::Process has to be called repeatedly: it pings, reconnects, cuts the
// incoming bytes into messages and passes them on for updates and resets. These change the one
// live struct inside g_configMessage, and the configuration event then announces the change to the
// game.
bool g_wallpaper_mode = false;

namespace {

constexpr char kPing[] = "{\"type\": \"ping\"}";  // exactly these 16 characters
// Leaves out the terminating NUL, which is not sent.
constexpr int32_t kPingLength = 16;
// The longest message that fits the host's buffer beside its length prefix.
constexpr int32_t kMaxOutgoingMessage = kWallpaperBufferSize - kWallpaperLengthPrefix;

// ---- configuration state ----

std::string g_definitionText;             // empty until the first wallpaper_set_config
// SendDefinition goes by this flag, not by whether the text is empty.
bool g_haveDefinition = false;
// The configuration as first built. It is kept as text because updates change the live struct in
// place, and a reset parses this back.
std::string g_initialConfigText;
// Holding the whole message rather than the bare configuration lets one struct both keep the
// values alive and be sent as it stands.
TdObjectBase* g_configMessage = nullptr;  // {"type": "config", "value": config}; held for the collector

uint32_t KindOf(const RValue* v) { return RValue_GetKind(v); }
bool IsUnset(const RValue* v) { return KindOf(v) == kKindUnset; }

TdObjectBase* NewStruct() {
  RValue v;
  RValue_InitUndefined(&v);
  Code_CreateStruct(&v);
  return v.pObj;
}

// A view of a member (no reference taken); unset when the struct has none. A struct keeps a
// member whose name a builtin variable also holds (x, depth, speed ...) under the builtin's id, so
// the look-up asks the builtins too, as the member setters do.
RValue Member(TdObjectBase* object, const char* name) {
  // A null object, a name unknown to the variable table and a missing slot all give the same unset
  // result, which callers test with IsUnset. As a view, the result must not be freed or used after
  // the struct has lost the member.
  RValue v;
  RValue_InitUnset(&v);
  v.flags = 0;
  const int32_t id = Variable_FindName(name);
  if (object != nullptr && id >= 0)
    if (const RValue* slot = object->GetSlot(id)) v = *slot;
  return v;
}

// The JSON text of a value (empty when it has none).
std::string Stringify(const RValue* value) {
  // The text is read after the tree is released, so it has to be a block of its own, which is
  // freed through the memory manager once copied.
  json_object* j = Json_FromValue(value);
  char* text = Json_ToText(j, false);
  json_object_put(j);
  std::string out = text != nullptr ? text : "";
  MemoryManager::Free(text);
  return out;
}

// Gives null before the first wallpaper_set_config, and also when the message's value is not a
// struct.
TdObjectBase* ConfigStruct() {
  if (g_configMessage == nullptr) return nullptr;
  RValue v = Member(g_configMessage, "value");
  return KindOf(&v) == kKindStruct ? v.pObj : nullptr;
}

// The named members of a struct in walk order.
std::vector<std::string> MemberNames(TdObjectBase* object) {
  // The names are copies taken up front, so a caller's loop does not depend on the member map
  // staying unchanged.
  std::vector<std::string> names;
  if (object == nullptr || object->m_members == nullptr) return names;
  std::vector<int32_t> ids;
  object->m_members->ForEach([&](MemberMap::Entry& e) { ids.push_back(e.key); });
  for (int32_t id : ids) names.emplace_back(Variable_GetName(id));
  return names;
}

void PerformConfigEvent() { Event_PerformAll(kEventOther, kEventWallpaperConfig); }

// ---- schema ----

bool BuildConfig(TdObjectBase* target, const RValue* schema) {
  // Writes each entry's default into target, and a section recurses into a struct of its own: a
  // section named look with a child speed of value 2 gives {look: {speed: 2}}. On false an error
  // has been reported and target may already hold the entries before the bad one, so it must be
  // discarded. A schema that is not an array adds nothing and counts as success.
  if (KindOf(schema) != kKindArray || schema->pRefArray == nullptr) return true;
  RefDynamicArrayOfRValue* array = schema->pRefArray;
  for (int32_t i = 0; i < array->GetLength(); ++i) {
    const RValue* entry = array->GetItem(i);
    if (KindOf(entry) != kKindStruct || entry->pObj == nullptr) {
      Code_ReportError("Error in LiveWallpaper config definition. Array members should be objects.");
      return false;
    }
    TdObjectBase* e = entry->pObj;
    if (MemberNames(e).empty()) continue;
    const RValue type = Member(e, "type"), name = Member(e, "name"), value = Member(e, "value"),
                 children = Member(e, "children");
    const bool section = KindOf(&type) == kKindString && std::strcmp(RValue_GetStringText(&type), "section") == 0;
    const char* memberName = KindOf(&name) == kKindString ? RValue_GetStringText(&name) : nullptr;
    // A section without children falls through to the plain case below, where it adds a member
    // only if it has a name and a value itself.
    if (section && !IsUnset(&children)) {
      if (KindOf(&children) != kKindArray) {
        Code_ReportError("Error in LiveWallpaper config definition. Expected array in children property in section.");
        return false;
      }
      // The child is filled before it is attached, so a section with a refused entry never reaches
      // target.
      TdObjectBase* child = NewStruct();
      if (!BuildConfig(child, &children)) return false;
      // A section without a name has nowhere to go in the configuration: it is skipped.
      if (memberName != nullptr) target->AddObject(memberName, child, 0);
      continue;
    }
    // An entry without a string name or without a value adds nothing and is no error.
    if (memberName == nullptr || IsUnset(&value)) continue;
    switch (KindOf(&value)) {
      case kKindNumber:
        target->AddReal(memberName, value.val, 0);
        break;
      case kKindBool:
        target->AddReal(memberName, RValue_ToBool(&value) ? 1 : 0, 0);
        break;
      case kKindString:
        target->AddString(memberName, RValue_GetStringText(&value), 0);
        break;
      case kKindInt32:
        target->AddInt(memberName, value.v32, 0);
        break;
      case kKindInt64:
        target->AddInt64(memberName, value.v64, 0);
        break;
      // Arrays and structs are refused as plain values; nested data has to come through a
      // section's children.
      default:
        Code_ReportError("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.",
                         memberName, static_cast<int32_t>(KindOf(&value)));
        return false;
    }
  }
  return true;
}

// ---- updates from the host ----

// Checks an update as the merge will walk it; false (with the text printed) when it holds a
// value the configuration cannot take.
bool UpdateIsValid(TdObjectBase* update, TdObjectBase* config) {
  // Follows the same walk as MergeInto and stops where that stops. Checking the whole update
  // before anything is written keeps a refused value from leaving the configuration half changed.
  for (const std::string& name : MemberNames(update)) {
    const RValue v = Member(update, name.c_str());
    switch (KindOf(&v)) {
      case kKindNumber:
      case kKindString:
      case kKindInt32:
      case kKindInt64:
      case kKindBool:
        break;
      case kKindStruct: {
        const RValue target = Member(config, name.c_str());
        if (KindOf(&target) != kKindStruct) return true;  // the merge of this level ends here
        if (!UpdateIsValid(v.pObj, target.pObj)) return false;
        break;
      }
      default:
        DebugConsole->Output("Error in LiveWallpaper config update. Unsupported value of property '%s' of kind '%i'.\n",
                             name.c_str(), static_cast<int32_t>(KindOf(&v)));
        return false;
    }
  }
  return true;
}

// Writes into the live structs instead of replacing them, so a script that holds wallpaper_config
// or one of its sections sees the new values. Members the update does not name are left as they
// are. UpdateIsValid must have accepted the update first.
void MergeInto(TdObjectBase* update, TdObjectBase* config) {
  for (const std::string& name : MemberNames(update)) {
    const RValue v = Member(update, name.c_str());
    const char* n = name.c_str();
    switch (KindOf(&v)) {
      case kKindNumber:
        config->AddReal(n, v.val, 0);
        break;
      case kKindString:
        config->AddString(n, RValue_GetStringText(&v), 0);
        break;
      case kKindInt32:
        config->AddInt(n, v.v32, 0);
        break;
      case kKindInt64:
        config->AddInt64(n, v.v64, 0);
        break;
      case kKindBool:
        config->AddBool(n, RValue_ToBool(&v) ? 1 : 0, 0);
        break;
      case kKindStruct: {
        const RValue target = Member(config, n);
        if (KindOf(&target) != kKindStruct) return;
        MergeInto(v.pObj, target.pObj);
        break;
      }
      default:
        return;  // refused by UpdateIsValid before
    }
  }
}

// Host updates and resets both come through here: check, merge, then event. The event is last so
// that its handlers read the merged values, and a refused update raises none. Before the first
// wallpaper_set_config an update is dropped silently.
void ApplyUpdate(const RValue* value) {
  if (g_configMessage == nullptr) return;
  if (KindOf(value) != kKindStruct || value->pObj == nullptr) {
    DebugConsole->Output("Error in LiveWallpaper config update. Expected object as argument.\n");
    return;
  }
  TdObjectBase* config = ConfigStruct();
  if (config == nullptr || !UpdateIsValid(value->pObj, config)) return;
  MergeInto(value->pObj, config);
  PerformConfigEvent();
}

void SendText(const std::string& text) {
  // The result of Send is not passed on. Without a connection the text is simply not sent, and the
  // host's connected message later causes both texts to be sent again.
  NetworkManager::Instance()->Send(text.data(), static_cast<int32_t>(text.size()));
}

// Does nothing outside wallpaper mode or before a definition exists, so callers need no check of
// their own.
void SendDefinition() {
  if (g_wallpaper_mode && g_haveDefinition) SendText(g_definitionText);
}

void SendConfig() {
  if (!g_wallpaper_mode || g_configMessage == nullptr) return;
  // The live struct is turned into text at each call, so changes made by updates or by the script
  // are included. The value is a hand-made view that holds no reference, which is why it is not
  // freed.
  RValue message;
  message.pObj = g_configMessage;
  message.flags = 0;
  message.kind = kKindStruct;
  SendText(Stringify(&message));
}

// A reset is a merge of the initial text: members named there return to their first values, while
// members added since then stay. The host is then sent the result.
void ResetConfig() {
  if (g_configMessage == nullptr) return;
  RValue initial;
  if (!Json_ParseToValue(&initial, g_initialConfigText.c_str())) {
    DebugConsole->Output("JSON parse error of LiveWallpaper config update.\n");
    return;
  }
  ApplyUpdate(&initial);
  RValue_Free(&initial);
  SendConfig();
}

// ---- builtins ----

void F_WallpaperSetConfig(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  if (KindOf(&args[0]) != kKindArray) {
    Code_ReportError("Error in LiveWallpaper config definition. Expected array.");
    return;
  }
  // The new configuration is built before the old one is touched, so a refused schema leaves the
  // former configuration and its texts in force.
  TdObjectBase* config = NewStruct();
  if (!BuildConfig(config, &args[0])) {
    Code_ReportError("Error parsing LiveWallpaper initial config.");
    return;
  }
  // Must come before the pointer is cleared, because afterwards nothing here could name the old
  // message to the container.
  if (g_configMessage != nullptr && g_ObjectContainer != nullptr) GCObjectContainer::Remove(g_configMessage);
  g_configMessage = nullptr;

  TdObjectBase* definition = NewStruct();
  definition->AddString("type", "config_definition", 0);
  definition->AddValue("value", &args[0], 0);
  RValue v;
  v.pObj = definition;
  v.flags = 0;
  v.kind = kKindStruct;
  // The schema becomes text at once, so later changes to the script's array do not reach the host.
  g_definitionText = Stringify(&v);
  g_haveDefinition = true;

  g_configMessage = NewStruct();
  g_configMessage->AddString("type", "config", 0);
  g_configMessage->AddObject("value", config, 0);
  // The configuration hangs from the message, so this one entry holds both.
  if (g_ObjectContainer != nullptr) GCObjectContainer::Add(g_configMessage);
  v.pObj = config;
  // Taken before the event below, whose handlers can already change the struct; a reset thus
  // returns to the schema's own defaults.
  g_initialConfigText = Stringify(&v);

  // Raised before the sends, so that what the handlers change is part of the configuration the
  // host receives.
  PerformConfigEvent();
  SendDefinition();
  SendConfig();
}

// Hands out the live struct itself, so what a script writes into it appears in the next
// SendConfig. False means that there is no configuration yet.
bool GV_WallpaperConfig(CInstance*, int32_t, RValue* result) {
  TdObjectBase* config = ConfigStruct();
  if (config == nullptr) return false;
  result->pObj = config;
  result->flags = 0;
  result->kind = kKindStruct;
  return true;
}

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters: the
// bytes 10 01 00 00 in hex give 0x110, which is 272.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---- the manager ----

NetworkManager* NetworkManager::Instance() {
  // Built at first use and kept from then on. The extra byte gives m_message room for the NUL that
  // Step writes behind a message of the greatest length.
  static NetworkManager* manager = [] {
    auto* m = new NetworkManager;
    m->m_read.Reserve(kWallpaperBufferSize + 1);
    m->m_message.Reserve(kWallpaperBufferSize + 1);
    m->m_send.Reserve(kWallpaperBufferSize + 1);
    return m;
  }();
  return manager;
}

void NetworkManager::Start() { Instance()->Connect(); }

void NetworkManager::Process() { Instance()->Step(); }

void NetworkManager::Connect() {
  // An existing socket counts as connected or connecting, so Step can call this at each ping; a
  // new attempt needs a Disconnect first.
  if (m_socket != nullptr) return;
  m_socket = new tdSocket(eSocketType_tcp);
  if (!g_network_started) Network_Startup();
  g_network_started = true;
  m_socket->AllocReceiveBuffer(kWallpaperBufferSize);
  m_socket->Init();
  DebugConsole->Output("Connecting to %s:%i...\n", m_host.c_str(), m_port);
  // The attempt must not hold up the caller, so the global switch is turned on for this one call
  // and then put back, leaving other connects with their own setting.
  const bool saved = g_network_async_connect;
  g_network_async_connect = true;
  const int32_t r = m_socket->Connect(m_host.c_str(), m_port);
  g_network_async_connect = saved;
  if (r < 0) {
    DebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_host.c_str(), m_port, r,
                         plat::Socket_Ops().lastError());
    // Deleting the socket is what lets the next ping try again.
    Disconnect();
  }
}

// The bytes of an unfinished message are forgotten with the connection: a new connection starts at
// a message boundary, and leftovers would be taken for its first length.
void NetworkManager::Disconnect() {
  delete m_socket;
  m_socket = nullptr;
  m_pending.length = 0;
}

// Otherwise returns the result of Write, whose count includes the prefix. A failed write is
// printed but leaves the socket in place.
int32_t NetworkManager::Send(const char* bytes, int32_t length) {
  if (m_socket == nullptr) return -1;
  // Checked before the prefix is added below, so that sum cannot overflow.
  if (length < 0 || length > kMaxOutgoingMessage) {
    DebugConsole->Output("Error sending packet. Message of %i bytes is too long!\n", length);
    return -1;
  }
  m_send.Reserve(length + kWallpaperLengthPrefix);
  // Lowest byte first, as LoadU32 reads it: a length of 300 goes out as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) m_send.data[i] = static_cast<uint8_t>(uint32_t(length) >> (8 * i));
  if (length > 0) std::memcpy(m_send.data + kWallpaperLengthPrefix, bytes, static_cast<size_t>(length));
  const int32_t r = m_socket->Write(m_send.data, length + kWallpaperLengthPrefix);
  if (r < 0) DebugConsole->Output("Error sending packet. Error code: %i!\n", r);
  return r;
}

// Messages may arrive split over reads, or several in one: the bytes of an unfinished one wait
// in m_pending. A length above the buffer cannot be a message of the host's: the connection is
// dropped (the next ping reconnects) rather than trusting what follows it.
void NetworkManager::Step() {
  // Each call sends a ping if one is due, makes at most one read and then handles the complete
  // messages gathered so far.
  const int64_t now = Timing_GetMicroseconds();
  if (now - m_lastPing >= m_pingInterval) {
    // Set before the attempt, so a failed connection is tried again after a full interval and not
    // at each call.
    m_lastPing = now;
    Connect();
    if (m_socket == nullptr) return;
    uint8_t ping[kWallpaperLengthPrefix + kPingLength];
    for (int i = 0; i < 4; ++i) ping[i] = static_cast<uint8_t>(uint32_t(kPingLength) >> (8 * i));
    std::memcpy(ping + kWallpaperLengthPrefix, kPing, kPingLength);
    const int32_t r = m_socket->Write(ping, sizeof ping);
    // BytesAvailable does not report a lost connection, so a failed ping is what reveals it here.
    if (r < 0) {
      DebugConsole->Output("Error sending packet. Error code: %i!\n", r);
      Disconnect();
      return;
    }
  }
  // Asking first avoids reading an empty socket; a connection still being made has nothing waiting
  // and also stops here.
  if (m_socket == nullptr || m_socket->BytesAvailable() <= 0) return;
  const int32_t got = m_socket->Read(m_read.data, kWallpaperBufferSize);
  if (got < 0) return;
  DebugConsole->Output("NetworkManager::Process, read %i bytes.\n", got);
  // Reserve keeps the contents, so the new bytes can be appended behind those of an unfinished
  // message.
  m_pending.Reserve(m_pending.length + got);
  std::memcpy(m_pending.data + m_pending.length, m_read.data, static_cast<size_t>(got));
  m_pending.length += got;
  int32_t at = 0;
  // at marks the start of the next message. With 30 bytes pending and a first length of 16, 20
  // bytes are consumed; if the next prefix says 50, the loop stops and the last 10 bytes wait for
  // another read.
  while (m_pending.length - at >= kWallpaperLengthPrefix) {
    const uint32_t n = LoadU32(m_pending.data + at);
    // Compared as unsigned before the casts to int32_t below, which could otherwise turn a huge
    // length negative and let it pass as complete.
    if (n > uint32_t(kWallpaperBufferSize)) {
      DebugConsole->Output("NetworkManager::Process, message of %u bytes is too long, closing the connection.\n", n);
      Disconnect();
      return;
    }
    if (m_pending.length - at - kWallpaperLengthPrefix < int32_t(n)) break;
    // Copied out because the text needs a NUL behind it, and in m_pending that place may hold the
    // next message's prefix.
    std::memcpy(m_message.data, m_pending.data + at + kWallpaperLengthPrefix, n);
    m_message.data[n] = 0;
    at += kWallpaperLengthPrefix + int32_t(n);
    const char* text = reinterpret_cast<const char*>(m_message.data);
    DebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", int32_t(n), text);
    HandleMessage(text);
    // Tested before m_pending is used again: Disconnect has set its length to 0, while at still
    // counts the bytes consumed.
    if (m_socket == nullptr) return;  // a handler's send failed and dropped the link
  }
  // The two ranges can overlap, hence memmove. When all bytes were consumed it moves none.
  std::memmove(m_pending.data, m_pending.data + at, static_cast<size_t>(m_pending.length - at));
  m_pending.length -= at;
}

void NetworkManager::HandleMessage(const char* text) {
  // The type and value read below are views into this message, so it is freed only after the
  // handlers have finished.
  RValue message;
  if (!Json_ParseToValue(&message, text)) {
    DebugConsole->Output("JSON parse error of packet.\n");
    return;
  }
  if (KindOf(&message) != kKindStruct || message.pObj == nullptr) {
    DebugConsole->Output("Unsupported structure of packet.\n");
    RValue_Free(&message);
    return;
  }
  const RValue type = Member(message.pObj, "type");
  const RValue value = Member(message.pObj, "value");
  // A missing or non-string type becomes empty text, which matches none of the branches, so the
  // message is ignored.
  const char* t = KindOf(&type) == kKindString ? RValue_GetStringText(&type) : "";
  if (std::strcmp(t, "config_update") == 0) {
    if (!IsUnset(&value)) ApplyUpdate(&value);
  } else if (std::strcmp(t, "config_reset") == 0) {
    ResetConfig();
  } else if (std::strcmp(t, "connected") == 0) {
    // The host's values are merged first, so the configuration sent back already contains them.
    if (!IsUnset(&value)) ApplyUpdate(&value);
    SendDefinition();
    SendConfig();
  }
  RValue_Free(&message);
}

// ---- registrars ----

void InitWallpaperFunctions() {
  // The static initialiser runs once, so a repeated call of this registrar does not add the hook
  // again.
  static const bool hooked = [] {
    // The collector's shut-down frees the configuration with every other object.
    GC_AddShutdownHook([] {
      // Only cleared, not released, as the collector frees the struct itself. With the flag
      // cleared too, later sends do nothing until a new configuration is set.
      g_configMessage = nullptr;
      g_haveDefinition = false;
      g_definitionText.clear();
      g_initialConfigText.clear();
    });
    return true;
  }();
  (void)hooked;
  Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1, false);
}

void InitWallpaperVariables() { BuiltinVar_Add("wallpaper_config", GV_WallpaperConfig, nullptr, false); }
