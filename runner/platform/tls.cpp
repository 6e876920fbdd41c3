// Platform TLS over OpenSSL 3: verified client sessions, server sessions and test certificates.
#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>

namespace plat {

// Runs TLS sessions with OpenSSL over sockets the caller has opened, and makes short-lived
// certificates for tests. Client sessions share one context, built on first use under
// g_contextLock and dropped when the trust store changes; a server session owns its context.
// Handshake, read and write pass their results through Outcome, which records in the session
// either the event to poll for before trying again or the text of the failure. Callers reach the
// functions through a replaceable table.
struct TlsSession {
  SSL* ssl = nullptr;
  SSL_CTX* ownContext = nullptr;  // a server session's own context
  int16_t wants = kPollReadable;
  // Set by NoteError; the pointer RealError returns lasts only until this text changes or the
  // session closes.
  std::string error;
};

namespace {

std::mutex g_contextLock;
SSL_CTX* g_clientContext = nullptr;  // rebuilt when the trust store changes
std::string g_trustPem;              // empty: the system's store

// Loads every certificate of the PEM text into the store; false when none loads.
bool AddAuthorities(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  bool any = false;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The add comes first in the expression, so certificates after a successful one are still
    // added.
    any = X509_STORE_add_cert(store, cert) == 1 || any;
    X509_free(cert);
  }
  // Reading past the last certificate leaves an error in the thread's queue, which a later
  // SSL_get_error would take for its own.
  ERR_clear_error();
  BIO_free(bio);
  return any;
}

// Returns the shared client context, building it if there is none. A failed build is not
// remembered, so the next call tries again.
SSL_CTX* ClientContext() {
  std::lock_guard<std::mutex> lock(g_contextLock);
  if (g_clientContext != nullptr) return g_clientContext;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool trusted = g_trustPem.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                          : AddAuthorities(SSL_CTX_get_cert_store(ctx), g_trustPem);
  if (!trusted) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Partial writes let RealWrite return fewer bytes than asked, and the caller then sends the
  // rest. The moving buffer lets a retry after kTlsWouldBlock pass the same bytes from another
  // address, which OpenSSL otherwise rejects.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  g_clientContext = ctx;
  return ctx;
}

// The reason of the last failure: a failed certificate check by name, else OpenSSL's queue.
void NoteError(TlsSession* t) {
  const long verify = SSL_get_verify_result(t->ssl);
  if (verify != X509_V_OK) {
    t->error = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  } else {
    const unsigned long e = ERR_peek_last_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    t->error = e != 0 ? text : "connection closed or failed";
  }
  // SSL_get_error also looks at this queue, so a stale entry could turn a later wait into a
  // failure.
  ERR_clear_error();
}

// Maps an SSL operation's result: the count, or one of the waits, or a failure.
int32_t Outcome(TlsSession* t, int r) {
  if (r > 0) return r;
  switch (SSL_get_error(t->ssl, r)) {
    case SSL_ERROR_WANT_READ:
      t->wants = kPollReadable;
      return kTlsWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      t->wants = kPollWritable;
      return kTlsWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      NoteError(t);
      return kTlsFailed;
  }
}

TlsSession* RealClient(SocketHandle s, const char* host) {
  SSL_CTX* ctx = ClientContext();
  if (ctx == nullptr || host == nullptr) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return nullptr;
  auto* t = new TlsSession;
  t->ssl = ssl;
  // The socket stays the caller's: SSL_free does not close a handle given this way.
  SSL_set_fd(ssl, s);
  // An address literal is checked against the certificate's IP names and gets no SNI.
  uint32_t ip = 0;
  bool ok = true;
  if (Socket_ParseDotted(host, &ip)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  } else {
    // SNI tells the server which name is wanted; SSL_set1_host makes verification compare that
    // name, without which a valid certificate for another host would pass.
    ok = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
  }
  if (!ok) {
    SSL_free(ssl);
    delete t;
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  return t;
}

TlsSession* RealServer(SocketHandle s, const char* certificatePem, const char* keyPem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  bool ok = false;
  if (BIO* bio = BIO_new_mem_buf(certificatePem, -1)) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ok = cert != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1;
    X509_free(cert);
    BIO_free(bio);
  }
  if (ok) {
    BIO* bio = BIO_new_mem_buf(keyPem, -1);
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    // Loaded after the certificate, so that OpenSSL refuses a key that does not belong to it.
    ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(bio);
  }
  SSL* ssl = ok ? SSL_new(ctx) : nullptr;
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  auto* t = new TlsSession;
  t->ssl = ssl;
  t->ownContext = ctx;
  SSL_set_fd(ssl, s);
  SSL_set_accept_state(ssl);
  return t;
}

int32_t RealHandshake(TlsSession* t) {
  const int r = SSL_do_handshake(t->ssl);
  if (r == 1) return 1;
  const int32_t o = Outcome(t, r);
  // A 0 from Outcome means the peer closed before the handshake ended, so it counts as a failure.
  return o == kTlsWouldBlock ? o : kTlsFailed;
}

int32_t RealRead(TlsSession* t, void* buffer, int32_t size) {
  // Size 0 is refused because a result of 0 stands for the peer's close.
  if (size <= 0) return kTlsFailed;
  return Outcome(t, SSL_read(t->ssl, buffer, size));
}

int32_t RealWrite(TlsSession* t, const void* data, int32_t size) {
  if (size <= 0) return 0;
  const int32_t r = Outcome(t, SSL_write(t->ssl, data, size));
  // A closed session becomes a failure, so 0 is returned only when there was nothing to write.
  return r == 0 ? kTlsFailed : r;
}

int16_t RealWants(TlsSession* t) { return t->wants; }
const char* RealError(TlsSession* t) { return t->error.c_str(); }

void RealClose(TlsSession* t) {
  if (t == nullptr) return;
  SSL_free(t->ssl);
  SSL_CTX_free(t->ownContext);
  delete t;
}

const TlsOps kReal = {RealClient, RealServer, RealHandshake, RealRead, RealWrite, RealWants, RealError, RealClose};

const TlsOps kNull = {
    [](SocketHandle, const char*) -> TlsSession* { return nullptr; },
    [](SocketHandle, const char*, const char*) -> TlsSession* { return nullptr; },
    [](TlsSession*) -> int32_t { return kTlsFailed; },
    [](TlsSession*, void*, int32_t) -> int32_t { return kTlsFailed; },
    [](TlsSession*, const void*, int32_t) -> int32_t { return kTlsFailed; },
    [](TlsSession*) -> int16_t { return kPollReadable; },
    [](TlsSession*) -> const char* { return "no TLS"; },
    [](TlsSession*) {},
};

std::atomic<const TlsOps*> g_ops{&kReal};

// ---- test certificates ----

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject given here let values such as "hash" and "keyid" be worked out from the
  // certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate of `key` named `name`, signed by the issuer (itself when null) for one day.
X509* NewCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, long serial, bool authority,
                     const char* dnsName) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // Version numbers count from 0, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour back keeps the certificate valid on a clock slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
  X509* signer = issuer != nullptr ? issuer : cert;
  bool ok = authority ? AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                            AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                            AddExtension(cert, signer, NID_subject_key_identifier, "hash")
                      : AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                            AddExtension(cert, signer, NID_ext_key_usage, "serverAuth") &&
                            AddExtension(cert, signer, NID_authority_key_identifier, "keyid");
  if (ok && dnsName != nullptr) ok = AddExtension(cert, signer, NID_subject_alt_name, (std::string("DNS:") + dnsName).c_str());
  // Signing comes last because the signature covers the fields and extensions set above.
  if (ok) ok = X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

template <typename Write>
std::string Pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string out;
  if (write(bio) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so it is copied before BIO_free.
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

}  // namespace

const TlsOps& Tls_RealOps() { return kReal; }
const TlsOps& Tls_NullOps() { return kNull; }
void Tls_SetOps(const TlsOps* ops) { g_ops.store(ops != nullptr ? ops : &kReal); }
const TlsOps& Tls_Ops() { return *g_ops.load(); }

void Tls_SetTrustStore(const char* authoritiesPem) {
  std::lock_guard<std::mutex> lock(g_contextLock);
  g_trustPem = authoritiesPem != nullptr ? authoritiesPem : "";
  // The next client session builds a context with the new store; those already open keep the old
  // one.
  SSL_CTX_free(g_clientContext);  // sessions hold their own reference
  g_clientContext = nullptr;
}

bool Tls_RandomBytes(void* out, int32_t count) {
  // A count of 0 or less succeeds without touching out.
  return count <= 0 || RAND_bytes(static_cast<unsigned char*>(out), count) == 1;
}

bool Tls_MakeTestCertificates(const char* dnsName, TlsTestCertificates* out) {
  EVP_PKEY* caKey = NewKey();
  EVP_PKEY* key = NewKey();
  // The authority comes first: its key signs the server certificate, which also carries its key
  // identifier.
  X509* ca = caKey != nullptr ? NewCertificate(caKey, "Test Authority", nullptr, nullptr, 1, true, nullptr) : nullptr;
  X509* cert = ca != nullptr && key != nullptr ? NewCertificate(key, dnsName, ca, caKey, 2, false, dnsName) : nullptr;
  bool ok = cert != nullptr;
  if (ok) {
    out->authorityPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, ca); });
    out->certificatePem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
    out->keyPem = Pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    ok = !out->authorityPem.empty() && !out->certificatePem.empty() && !out->keyPem.empty();
  }
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  ERR_clear_error();
  return ok;
}

}  // namespace plat
