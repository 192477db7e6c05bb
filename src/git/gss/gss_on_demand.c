/* The Kerberos sign-in (GSS-API) that libgit2's HTTP transport can offer,
 * bound on first use. kavel runs libgit2 on local repositories only (the
 * network goes through the git program), yet libgit2's set-up links its
 * HTTP transport and with it the GSS-API library, which brings six more
 * libraries for every command to load. These entry points stand in for the
 * library's: the first call loads libgssapi_krb5.so.2 and forwards to it;
 * when it cannot be loaded, every call reports GSS_S_FAILURE, so the
 * sign-in is simply unavailable.
 *
 * The declarations follow the GSS-API C bindings (RFC 2744); only pointers
 * and 32-bit integers cross, so each call is passed on unchanged. */
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

typedef uint32_t OM_uint32;
typedef struct gss_oid_desc {
  OM_uint32 length;
  void* elements;
} gss_OID_desc, *gss_OID;
typedef void* gss_opaque;

#define KAVEL_GSS_S_FAILURE ((OM_uint32)13 << 16)

/* libgit2 names its target by this OID; it stands for the library's own,
 * which replaces it when a name is imported. */
static gss_OID_desc hostbased_service_placeholder = {0, NULL};
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service_placeholder;

typedef OM_uint32 (*delete_sec_context_fn)(OM_uint32*, gss_opaque*, gss_opaque);
typedef OM_uint32 (*display_status_fn)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_opaque);
typedef OM_uint32 (*import_name_fn)(OM_uint32*, gss_opaque, gss_OID, gss_opaque*);
typedef OM_uint32 (*indicate_mechs_fn)(OM_uint32*, gss_opaque*);
typedef OM_uint32 (*init_sec_context_fn)(OM_uint32*, gss_opaque, gss_opaque*, gss_opaque, gss_OID, OM_uint32,
                                         OM_uint32, gss_opaque, gss_opaque, gss_OID*, gss_opaque, OM_uint32*,
                                         OM_uint32*);
typedef OM_uint32 (*release_fn)(OM_uint32*, gss_opaque*);
typedef OM_uint32 (*release_buffer_fn)(OM_uint32*, gss_opaque);

static struct {
  delete_sec_context_fn delete_sec_context;
  display_status_fn display_status;
  import_name_fn import_name;
  indicate_mechs_fn indicate_mechs;
  init_sec_context_fn init_sec_context;
  release_buffer_fn release_buffer;
  release_fn release_name;
  release_fn release_oid_set;
  gss_OID* hostbased_service;
} real;
static int loaded;
static pthread_once_t load_once = PTHREAD_ONCE_INIT;

static void load(void) {
  void* library = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  real.delete_sec_context = (delete_sec_context_fn)dlsym(library, "gss_delete_sec_context");
  real.display_status = (display_status_fn)dlsym(library, "gss_display_status");
  real.import_name = (import_name_fn)dlsym(library, "gss_import_name");
  real.indicate_mechs = (indicate_mechs_fn)dlsym(library, "gss_indicate_mechs");
  real.init_sec_context = (init_sec_context_fn)dlsym(library, "gss_init_sec_context");
  real.release_buffer = (release_buffer_fn)dlsym(library, "gss_release_buffer");
  real.release_name = (release_fn)dlsym(library, "gss_release_name");
  real.release_oid_set = (release_fn)dlsym(library, "gss_release_oid_set");
  real.hostbased_service = (gss_OID*)dlsym(library, "GSS_C_NT_HOSTBASED_SERVICE");
  loaded = real.delete_sec_context && real.display_status && real.import_name && real.indicate_mechs &&
           real.init_sec_context && real.release_buffer && real.release_name && real.release_oid_set &&
           real.hostbased_service;
}

static int ready(OM_uint32* minor) {
  pthread_once(&load_once, load);
  if (!loaded && minor) *minor = 0;
  return loaded;
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_opaque* context, gss_opaque output_token) {
  return ready(minor) ? real.delete_sec_context(minor, context, output_token) : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int status_type, gss_OID mech,
                             OM_uint32* message_context, gss_opaque status_string) {
  return ready(minor) ? real.display_status(minor, status, status_type, mech, message_context, status_string)
                      : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_import_name(OM_uint32* minor, gss_opaque name_buffer, gss_OID name_type, gss_opaque* name) {
  if (!ready(minor)) return KAVEL_GSS_S_FAILURE;
  if (name_type == &hostbased_service_placeholder) name_type = *real.hostbased_service;
  return real.import_name(minor, name_buffer, name_type, name);
}

OM_uint32 gss_indicate_mechs(OM_uint32* minor, gss_opaque* mechs) {
  return ready(minor) ? real.indicate_mechs(minor, mechs) : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_opaque credential, gss_opaque* context, gss_opaque target,
                               gss_OID mech, OM_uint32 flags, OM_uint32 time_wanted, gss_opaque bindings,
                               gss_opaque input_token, gss_OID* actual_mech, gss_opaque output_token,
                               OM_uint32* flags_granted, OM_uint32* time_granted) {
  return ready(minor) ? real.init_sec_context(minor, credential, context, target, mech, flags, time_wanted,
                                              bindings, input_token, actual_mech, output_token, flags_granted,
                                              time_granted)
                      : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_release_buffer(OM_uint32* minor, gss_opaque buffer) {
  return ready(minor) ? real.release_buffer(minor, buffer) : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_release_name(OM_uint32* minor, gss_opaque* name) {
  return ready(minor) ? real.release_name(minor, name) : KAVEL_GSS_S_FAILURE;
}

OM_uint32 gss_release_oid_set(OM_uint32* minor, gss_opaque* set) {
  return ready(minor) ? real.release_oid_set(minor, set) : KAVEL_GSS_S_FAILURE;
}
