// Network_Reliable: reliable delivery for datagram sockets: sequenced datagrams with a CRC,
// acknowledgements once a second, resends after three seconds and duplicates dropped.
//
// Invariant: a resend entry owns its script buffer until it is acknowledged or its resend
// fails; the queue is ordered by the time of the last send, oldest first. Peer records are kept
// for the rest of the process. Main thread only, under "SocketMutex".
#pragma once
#include <cstdint>

// A reliable datagram: CRC-32 of the bytes from offset 4 (u32), type (byte), three zero bytes,
// then for types 1 and 2 a sequence number (u32); all little-endian.
constexpr int32_t kRelyCrcSize = 4;
constexpr int32_t kRelyUnsequencedHeader = 8;   // type 0: the payload follows at once
constexpr int32_t kRelySequencedHeader = 12;    // types 1 and 2
enum RelyType : uint8_t { kRelyUnsequenced = 0, kRelyData = 1, kRelyAck = 2 };
// A peer's ring of received sequence numbers.
constexpr int32_t kRelyRingSize = 255;

// The reliable branch of a framed datagram send: the payload's size on success, -4 when nothing
// of the payload went out, a negative send result unchanged.
int32_t RELY_SendData(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size);
// A received datagram of a reliable socket: its payload (to the end of the datagram, *payloadLength
// bytes), or null for acknowledgements, duplicates and damaged or malformed datagrams.
const uint8_t* RELY_Receive(int32_t slot, const uint8_t* datagram, int32_t length, const char* sender,
                            int32_t senderPort, int32_t* payloadLength);
// Records a received sequence number; false for a duplicate.
bool RELY_Register(int32_t slot, const char* sender, int32_t senderPort, uint32_t sequence);
// Sends a whole buffer (size -1: its used size) unframed; -1 when the buffer does not exist.
int32_t RELY_SendDatagram(int32_t slot, const char* host, int32_t port, int32_t buffer, int32_t size);
// The acknowledgement and resend timers, after the sockets of a frame were polled.
void RELY_Timers();
// At shutdown, with the sockets: the resend entries and their buffers, and the peer records.
void RELY_Shutdown();
