/* The trust store of libgit2's TLS streams, read on first use. libgit2's
 * global set-up points its TLS configuration at the system's CA bundle and
 * parses every certificate in it (about 10 ms, on every command that opens
 * a repository in-process), yet kavel runs libgit2 on local repositories
 * only: the network goes through the git program. The link therefore routes
 * libgit2's calls to the certificate parsers through these wrappers
 * (--wrap), which note the chain and the path and return at once; the
 * first TLS session set up (mbedtls_ssl_setup) parses what was noted into
 * the same chain before it starts, so a connection verifies against exactly
 * the certificates it would have had. A parse that fails then leaves the
 * chain empty, as libgit2 leaves it when the parse fails at set-up, so such
 * a connection fails its verification rather than trusting anything. A
 * chain freed before any session forgets what was noted for it. */
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

int __real_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
int __real_mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path);
void __real_mbedtls_x509_crt_free(mbedtls_x509_crt* chain);
int __real_mbedtls_ssl_setup(mbedtls_ssl_context* ssl, const mbedtls_ssl_config* conf);

int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
int __wrap_mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path);
void __wrap_mbedtls_x509_crt_free(mbedtls_x509_crt* chain);
int __wrap_mbedtls_ssl_setup(mbedtls_ssl_context* ssl, const mbedtls_ssl_config* conf);

typedef struct Deferred {
  mbedtls_x509_crt* chain;
  char* path;
  int folder;
  struct Deferred* next;
} Deferred;

static pthread_mutex_t deferred_lock = PTHREAD_MUTEX_INITIALIZER;
static Deferred* deferred_first;
static Deferred** deferred_end = &deferred_first;

/* Notes a parse for later; when memory for the note runs out, parses now. */
static int defer(mbedtls_x509_crt* chain, const char* path, int folder) {
  Deferred* entry = malloc(sizeof *entry);
  char* copy = path ? strdup(path) : NULL;
  if (!entry || !chain || !copy) {
    free(entry);
    free(copy);
    return folder ? __real_mbedtls_x509_crt_parse_path(chain, path) : __real_mbedtls_x509_crt_parse_file(chain, path);
  }
  entry->chain = chain;
  entry->path = copy;
  entry->folder = folder;
  entry->next = NULL;
  pthread_mutex_lock(&deferred_lock);
  *deferred_end = entry;
  deferred_end = &entry->next;
  pthread_mutex_unlock(&deferred_lock);
  return 0;
}

int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) { return defer(chain, path, 0); }

int __wrap_mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path) { return defer(chain, path, 1); }

void __wrap_mbedtls_x509_crt_free(mbedtls_x509_crt* chain) {
  pthread_mutex_lock(&deferred_lock);
  for (Deferred** at = &deferred_first; *at;) {
    Deferred* entry = *at;
    if (entry->chain != chain) {
      at = &entry->next;
      continue;
    }
    *at = entry->next;
    free(entry->path);
    free(entry);
  }
  deferred_end = &deferred_first;
  while (*deferred_end) deferred_end = &(*deferred_end)->next;
  pthread_mutex_unlock(&deferred_lock);
  __real_mbedtls_x509_crt_free(chain);
}

int __wrap_mbedtls_ssl_setup(mbedtls_ssl_context* ssl, const mbedtls_ssl_config* conf) {
  pthread_mutex_lock(&deferred_lock);
  Deferred* entry = deferred_first;
  deferred_first = NULL;
  deferred_end = &deferred_first;
  /* Parsed in the order noted, each chain emptied when any of its parses
   * fails. The lock stays held, so no session starts on a half-read chain. */
  for (Deferred* e = entry; e; e = e->next) {
    int failed = 0;
    for (Deferred* earlier = entry; earlier != e; earlier = earlier->next)
      if (earlier->chain == e->chain && !earlier->path) failed = 1;
    if (failed) continue;
    int result = e->folder ? __real_mbedtls_x509_crt_parse_path(e->chain, e->path)
                           : __real_mbedtls_x509_crt_parse_file(e->chain, e->path);
    if (result < 0) {
      __real_mbedtls_x509_crt_free(e->chain);
      mbedtls_x509_crt_init(e->chain);
      free(e->path);
      e->path = NULL; /* marks the chain as failed for its later notes */
    }
  }
  while (entry) {
    Deferred* next = entry->next;
    free(entry->path);
    free(entry);
    entry = next;
  }
  pthread_mutex_unlock(&deferred_lock);
  return __real_mbedtls_ssl_setup(ssl, conf);
}
