# The manual pages, the package's documents and the Debian package.
#
#   cmake --build build --target package   ->   build/quavelin_<version>_<arch>.deb
#
# Debian wants manual pages and changelogs compressed with gzip -9, without a
# name or time stamp inside (-n), so that the same sources give the same bytes.

function(quavelin_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
                     DEPENDS ${source}
                     COMMENT "Compressing ${output}"
                     VERBATIM)
endfunction()

# Manual pages: the English one in man1, the Chinese one in zh_CN/man1.
set(quavelin_man_pages)
foreach(page IN ITEMS "quavelin.1.in|man1" "quavelin.zh_CN.1.in|zh_CN/man1")
  string(REPLACE "|" ";" page "${page}")
  list(GET page 0 source)
  list(GET page 1 section_dir)
  set(configured ${CMAKE_BINARY_DIR}/man/${section_dir}/quavelin.1)
  configure_file(${CMAKE_SOURCE_DIR}/man/${source} ${configured} @ONLY)
  quavelin_gzip(${configured} ${configured}.gz)
  list(APPEND quavelin_man_pages ${configured}.gz)
  install(FILES ${configured}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir})
endforeach()

# The package's history; its latest entry names the version and the maintainer.
set(quavelin_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${quavelin_changelog} changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^quavelin \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line names no version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: its latest entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add an entry for the new version")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(quavelin_maintainer "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
quavelin_gzip(${quavelin_changelog} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(documents ALL DEPENDS ${quavelin_man_pages}
                                        ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Directories made by the install step get the usual modes whatever the
# user's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quavelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console program to catalogue, search and download a music service's songs")
set(CPACK_PACKAGE_DESCRIPTION
    "Quavelin is an interactive console program, in Chinese, that keeps a local
catalogue of the songs listed on NetEase's music web service (an SQLite file,
163.db, in the working directory), searches it by artist and song title, and
downloads the chosen songs as MP3 files into the working directory.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${quavelin_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out from the shared libraries the program links (dpkg-shlibdeps),
# and names the CA bundle the program checks every certificate against: libcurl only
# recommends it, and a system installed without recommends has none.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
