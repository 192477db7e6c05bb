// libgit2's trust store is read when the first TLS session is set up, not
// at libgit2's set-up: the certificates noted then are in the chain before
// the session starts, a parse that fails leaves the chain empty, and a
// chain freed before any session is forgotten.
#include <gtest/gtest.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "testkit/testkit.hpp"

namespace {

// A self-signed certificate in PEM form, made for the test.
std::string self_signed_certificate_pem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kavel test"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string pem(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

// A client configuration and a session set up on it, as libgit2 makes one
// per connection.
struct Session {
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  Session() {
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_init(&ssl);
  }
  ~Session() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
  int set_up() { return mbedtls_ssl_setup(&ssl, &conf); }
};

TEST(GitCaOnDemand, NotedCertificatesAreReadWhenTheFirstSessionStarts) {
  testkit::TempDir dir("kavel-ca");
  const std::string good = dir.write("ca.pem", self_signed_certificate_pem()).string();
  const std::string bad = dir.write("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n").string();
  const std::string folder = dir.path().string();

  mbedtls_x509_crt from_file, from_folder, broken;
  for (auto* chain : {&from_file, &from_folder, &broken}) mbedtls_x509_crt_init(chain);
  ASSERT_EQ(mbedtls_x509_crt_parse_file(&from_file, good.c_str()), 0);
  ASSERT_EQ(mbedtls_x509_crt_parse_path(&from_folder, folder.c_str()), 0);
  ASSERT_EQ(mbedtls_x509_crt_parse_file(&broken, bad.c_str()), 0);
  // Noted only: nothing is parsed yet.
  EXPECT_EQ(from_file.raw.len, 0u);
  EXPECT_EQ(from_folder.raw.len, 0u);

  Session first;
  ASSERT_EQ(first.set_up(), 0);
  EXPECT_EQ(from_file.version, 3);
  EXPECT_GT(from_file.raw.len, 0u);
  EXPECT_EQ(from_file.next, nullptr);
  // The folder holds the good certificate (the broken file is skipped, as
  // a folder read skips what it cannot parse).
  EXPECT_EQ(from_folder.version, 3);
  // The broken file leaves its chain empty: nothing is trusted through it.
  EXPECT_EQ(broken.raw.len, 0u);
  EXPECT_EQ(broken.version, 0);

  // Later sessions parse nothing again.
  const auto* first_cert = from_file.raw.p;
  Session second;
  ASSERT_EQ(second.set_up(), 0);
  EXPECT_EQ(from_file.raw.p, first_cert);
  EXPECT_EQ(from_file.next, nullptr);

  for (auto* chain : {&from_file, &from_folder, &broken}) mbedtls_x509_crt_free(chain);
}

TEST(GitCaOnDemand, AChainFreedBeforeAnySessionIsForgotten) {
  testkit::TempDir dir("kavel-ca");
  const std::string good = dir.write("ca.pem", self_signed_certificate_pem()).string();
  // Freed memory the next session must not write to (the sanitizer build
  // reports it if it does).
  auto* chain = static_cast<mbedtls_x509_crt*>(std::malloc(sizeof(mbedtls_x509_crt)));
  mbedtls_x509_crt_init(chain);
  ASSERT_EQ(mbedtls_x509_crt_parse_file(chain, good.c_str()), 0);
  mbedtls_x509_crt_free(chain);
  std::free(chain);

  mbedtls_x509_crt kept;
  mbedtls_x509_crt_init(&kept);
  ASSERT_EQ(mbedtls_x509_crt_parse_file(&kept, good.c_str()), 0);
  Session session;
  ASSERT_EQ(session.set_up(), 0);
  EXPECT_EQ(kept.version, 3);
  mbedtls_x509_crt_free(&kept);
}

}  // namespace
