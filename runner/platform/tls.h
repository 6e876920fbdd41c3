// Platform TLS over connected socket handles (OpenSSL 3), behind a table of operations.
//
// Client sessions verify their peer as a browser does: the chain against the trust store (the
// system's, unless one was injected) and the certificate against the host name (a DNS name with
// SNI, or an IP address literal). Every session is non-blocking: an operation that must wait
// says so, and tls.wants tells which socket event it waits for. Server sessions and a throw-away
// certificate authority serve local test fronts. The null form has no TLS: no session opens.
#pragma once
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace plat {

struct TlsSession;

// Results of handshake, read and write beside byte counts.
constexpr int32_t kTlsWouldBlock = -1;  // wants a socket event (see wants)
constexpr int32_t kTlsFailed = -2;      // the session is broken (see error)

struct TlsOps {
  // A client session for the handle, verifying the peer against host; null without TLS.
  TlsSession* (*client)(SocketHandle s, const char* host);
  // A server session presenting the PEM certificate chain and key; null when they do not load.
  TlsSession* (*server)(SocketHandle s, const char* certificatePem, const char* keyPem);
  int32_t (*handshake)(TlsSession* t);  // 1 done, kTlsWouldBlock, kTlsFailed
  // Bytes read (above 0), 0 when the peer closed, kTlsWouldBlock or kTlsFailed.
  int32_t (*read)(TlsSession* t, void* buffer, int32_t size);
  // Bytes written (a part of them at times), kTlsWouldBlock or kTlsFailed.
  int32_t (*write)(TlsSession* t, const void* data, int32_t size);
  int16_t (*wants)(TlsSession* t);        // kPollReadable or kPollWritable
  const char* (*error)(TlsSession* t);    // why the last operation failed (certificate checks named)
  void (*close)(TlsSession* t);           // frees the session; the handle stays open
};
const TlsOps& Tls_RealOps();
const TlsOps& Tls_NullOps();
void Tls_SetOps(const TlsOps* ops);  // null restores the real implementation
const TlsOps& Tls_Ops();

// Client sessions opened from now on trust only the authorities of this PEM text; null trusts
// the system's store again.
void Tls_SetTrustStore(const char* authoritiesPem);

// Cryptographically strong random bytes (masking keys, handshake nonces); false when none.
bool Tls_RandomBytes(void* out, int32_t count);

// A certificate authority made for one test run and a server certificate it signed for the
// DNS name; all PEM text. False when they could not be made.
struct TlsTestCertificates {
  std::string authorityPem;
  std::string certificatePem;
  std::string keyPem;
};
bool Tls_MakeTestCertificates(const char* dnsName, TlsTestCertificates* out);

}  // namespace plat
