# kelvane_install_man_page(PAGE COMPONENT)
#
# Installs resources/man/PAGE.in into section 1 of the manual as part of
# COMPONENT, with the project's version filled in and compressed as Debian
# wants it (gzip -9n: no name, no time stamp). Windows has no manual.
function(kelvane_install_man_page page component)
    if(NOT KELVANE_PLATFORM STREQUAL "linux")
        return()
    endif()
    set(page_file "${PROJECT_BINARY_DIR}/man/${page}")
    configure_file("${PROJECT_SOURCE_DIR}/resources/man/${page}.in" "${page_file}" @ONLY)
    add_custom_command(OUTPUT "${page_file}.gz"
        COMMAND gzip -9nkf "${page_file}"
        DEPENDS "${page_file}"
        VERBATIM)
    add_custom_target(kelvane_man_${page} ALL DEPENDS "${page_file}.gz")
    install(FILES "${page_file}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
            COMPONENT ${component})
endfunction()

# The release being built: the newest entry of resources/debian/changelog must
# be for the project's version, and its date becomes KELVANE_RELEASE_DATE
# (YYYY-MM-DD) for the AppStream metadata.
file(STRINGS "${PROJECT_SOURCE_DIR}/resources/debian/changelog" kelvane_changelog
     REGEX "^kelvane \\(|^ -- " LIMIT_COUNT 2)
list(GET kelvane_changelog 0 kelvane_changelog_head)
if(NOT kelvane_changelog_head MATCHES "^kelvane \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/debian/changelog: the newest entry is "
                        "\"${kelvane_changelog_head}\", not version ${PROJECT_VERSION}: add an "
                        "entry for this release at the top")
endif()
list(GET kelvane_changelog 1 kelvane_changelog_trailer)
set(kelvane_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT kelvane_changelog_trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    message(FATAL_ERROR "resources/debian/changelog: no date in \"${kelvane_changelog_trailer}\"")
endif()
list(FIND kelvane_months "${CMAKE_MATCH_2}" kelvane_month)
math(EXPR kelvane_month "${kelvane_month} + 101")
math(EXPR kelvane_day "${CMAKE_MATCH_1} + 100")
string(SUBSTRING ${kelvane_month} 1 2 kelvane_month)
string(SUBSTRING ${kelvane_day} 1 2 kelvane_day)
set(KELVANE_RELEASE_DATE "${CMAKE_MATCH_3}-${kelvane_month}-${kelvane_day}")
