// libgit2's Kerberos entry points are bound on first use: a call made
// through them reaches the real library, with libgit2's name type standing
// for the library's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
struct GssOid {
  std::uint32_t length;
  void* elements;
};
struct GssOidSet {
  std::size_t count;
  GssOid* elements;
};
struct GssBuffer {
  std::size_t length;
  void* value;
};
extern GssOid* GSS_C_NT_HOSTBASED_SERVICE;
std::uint32_t gss_indicate_mechs(std::uint32_t* minor, GssOidSet** mechs);
std::uint32_t gss_release_oid_set(std::uint32_t* minor, GssOidSet** set);
std::uint32_t gss_import_name(std::uint32_t* minor, GssBuffer* name_buffer, GssOid* name_type, void** name);
std::uint32_t gss_release_name(std::uint32_t* minor, void** name);
std::uint32_t gss_display_status(std::uint32_t* minor, std::uint32_t status, int status_type, GssOid* mech,
                                 std::uint32_t* message_context, GssBuffer* status_string);
std::uint32_t gss_release_buffer(std::uint32_t* minor, GssBuffer* buffer);
}

namespace {

constexpr std::uint32_t kComplete = 0;
constexpr int kGssCode = 1;
// 1.2.840.113554.1.2.2, the Kerberos 5 mechanism.
constexpr unsigned char kKerberos5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};

TEST(GitGssOnDemand, CallsReachTheKerberosLibrary) {
  std::uint32_t minor = 0;
  GssOidSet* mechs = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), kComplete);
  ASSERT_NE(mechs, nullptr);
  bool kerberos = false;
  for (std::size_t i = 0; i < mechs->count; ++i)
    kerberos = kerberos || (mechs->elements[i].length == sizeof kKerberos5 &&
                            std::memcmp(mechs->elements[i].elements, kKerberos5, sizeof kKerberos5) == 0);
  EXPECT_TRUE(kerberos);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), kComplete);

  // A host-based service name, as libgit2 imports its server's.
  std::string service = "HTTP@localhost";
  GssBuffer buffer{service.size(), service.data()};
  void* name = nullptr;
  ASSERT_EQ(gss_import_name(&minor, &buffer, GSS_C_NT_HOSTBASED_SERVICE, &name), kComplete);
  EXPECT_NE(name, nullptr);
  EXPECT_EQ(gss_release_name(&minor, &name), kComplete);

  // Status texts come from the library (13 << 16: "Unspecified GSS failure").
  std::uint32_t context = 0;
  GssBuffer text{0, nullptr};
  ASSERT_EQ(gss_display_status(&minor, 13u << 16, kGssCode, nullptr, &context, &text), kComplete);
  EXPECT_GT(text.length, 0u);
  EXPECT_EQ(gss_release_buffer(&minor, &text), kComplete);
}

}  // namespace
