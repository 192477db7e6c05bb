# Every command of a program pays for the shared libraries it loads before
# it does any work: the loader maps each one, resolves its symbols and runs
# its initialisers. The libraries every command needs are therefore linked
# from their archives, and each archive's symbols stay inside the program
# (--exclude-libs), so a shared library loaded later with its own copy
# (libzip or cpp-httplib bring libcrypto.so) keeps binding to that copy.
#
# kavel_static_dependency(<name> ARCHIVES <lib>... [LINK <item>...])
# An imported target <name> linking lib<lib>.a for each archive, each one
# ahead of the next and the last ahead of the other link items.
function(kavel_static_dependency name)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;LINK" ${ARGN})
  set(next "${ARG_LINK}")
  set(excluded "")
  list(REVERSE ARG_ARCHIVES)
  foreach(archive IN LISTS ARG_ARCHIVES)
    find_library(KAVEL_ARCHIVE_${archive} NAMES lib${archive}.a REQUIRED)
    set(target kavel_archive_${archive})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${KAVEL_ARCHIVE_${archive}}
      INTERFACE_LINK_LIBRARIES "${next}")
    set(next ${target})
    list(PREPEND excluded lib${archive}.a)
  endforeach()
  list(JOIN excluded ":" excluded)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES ${next}
    INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,${excluded}")
endfunction()

find_package(Threads REQUIRED)
kavel_static_dependency(kavel::zlib ARCHIVES z)
kavel_static_dependency(kavel::crypto ARCHIVES crypto LINK ${CMAKE_DL_LIBS} Threads::Threads)
# libgit2's HTTP transport (linked by its global set-up) reaches the
# Kerberos library, which kavel_git_gss (src/git/gss) binds on first use;
# its TLS set-up reads the system's CA bundle only when a session starts
# (kavel_git_tls, src/git/tls).
kavel_static_dependency(kavel::libgit2
  ARCHIVES git2 mbedtls mbedx509 mbedcrypto http_parser ssh2 pcre2-8
  LINK kavel_git_gss kavel_git_tls kavel::crypto kavel::zlib rt Threads::Threads)
kavel_static_dependency(kavel::re2 ARCHIVES re2 LINK Threads::Threads)
# ICU: a self-contained program (kavel_self_contained) links it from its
# archives, data included; everything else links the shared library, so a
# tree of tests does not hold a copy of ICU's 30 MB of data in each test.
# (The code's archive alone would reach the shared data by a direct
# reference, which makes the loader copy all of it into the program.)
find_package(ICU REQUIRED COMPONENTS uc)
set_target_properties(ICU::uc PROPERTIES IMPORTED_GLOBAL TRUE)
kavel_static_dependency(kavel::icu_archives ARCHIVES icuuc icudata LINK ${CMAKE_DL_LIBS} m Threads::Threads)
set(kavel_self_contained "$<BOOL:$<TARGET_PROPERTY:KAVEL_SELF_CONTAINED>>")
add_library(kavel::icu_uc INTERFACE IMPORTED GLOBAL)
set_target_properties(kavel::icu_uc PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<${kavel_self_contained}:kavel::icu_archives>;$<$<NOT:${kavel_self_contained}>:ICU::uc>")
kavel_static_dependency(kavel::zstd ARCHIVES zstd LINK Threads::Threads)
kavel_static_dependency(kavel::yaml_cpp ARCHIVES yaml-cpp)
