# Every command of a program pays for the shared libraries it loads before
# it does any work: the loader maps each one, resolves its symbols and runs
# its initialisers. The libraries every command needs are therefore linked
# from their archives, and each archive's symbols stay inside the program
# (--exclude-libs), so a shared library loaded later with its own copy
# (libzip or cpp-httplib bring libcrypto.so) keeps binding to that copy.
#
# kavel_static_dependency(<name> ARCHIVES <lib>... [SHARED <file>...] [LINK <item>...])
# An imported target <name> linking lib<lib>.a for each archive (in that
# order), then the shared libraries named by file (those without an
# archive) and the other link items.
function(kavel_static_dependency name)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;SHARED;LINK" ${ARGN})
  set(items "")
  set(excluded "")
  foreach(archive IN LISTS ARG_ARCHIVES)
    find_library(KAVEL_ARCHIVE_${archive} NAMES lib${archive}.a REQUIRED)
    list(APPEND items ${KAVEL_ARCHIVE_${archive}})
    list(APPEND excluded lib${archive}.a)
  endforeach()
  foreach(shared IN LISTS ARG_SHARED)
    find_library(KAVEL_SHARED_${shared} NAMES ${shared} REQUIRED)
    list(APPEND items ${KAVEL_SHARED_${shared}})
  endforeach()
  list(JOIN excluded ":" excluded)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${items};${ARG_LINK}"
    INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,${excluded}")
endfunction()

find_package(Threads REQUIRED)
kavel_static_dependency(kavel::zlib ARCHIVES z)
kavel_static_dependency(kavel::crypto ARCHIVES crypto LINK ${CMAKE_DL_LIBS} Threads::Threads)
# libgit2's HTTP transport (linked by its global set-up) reaches the
# Kerberos library, which kavel_git_gss (src/git/gss) binds on first use.
kavel_static_dependency(kavel::libgit2
  ARCHIVES git2 mbedtls mbedx509 mbedcrypto http_parser ssh2 pcre2-8
  LINK kavel_git_gss kavel::crypto kavel::zlib rt Threads::Threads)
kavel_static_dependency(kavel::re2 ARCHIVES re2 LINK Threads::Threads)
# ICU stays shared: its archive reaches its data tables (30 MB) by a
# direct reference, which would make the loader copy them into every
# program at start.
kavel_static_dependency(kavel::zstd ARCHIVES zstd LINK Threads::Threads)
kavel_static_dependency(kavel::yaml_cpp ARCHIVES yaml-cpp)
