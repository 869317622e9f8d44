# Install rules and packages. `cmake --install` lays tovo out as Linux VST3
# hosts expect it; CPack makes a .deb of that layout under /usr and a tarball
# for other distributions (scripts/package.sh makes both).

set(TOVO_DOC_DIR share/doc/tovo)
set(TOVO_PACKAGE_MAINTAINER "pellacorvine <packages@pellacorvine.invalid>"
    CACHE STRING "Maintainer field of the .deb: a name and an e-mail address")

# The bundle is one shared object in the folder for this architecture; installed
# as a target so that CPack strips it.
get_target_property(_tovo_vst3_library_dir tovo_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(_tovo_vst3_arch_dir "${_tovo_vst3_library_dir}" NAME)
install(TARGETS tovo_VST3 LIBRARY DESTINATION lib/vst3/tovo.vst3/Contents/${_tovo_vst3_arch_dir})

# The framework's and the SDK's own licence texts, under the names the
# copyright file gives them.
function(tovo_install_licence_text file name)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "licence text not found: ${file}")
    endif()
    install(FILES "${file}" DESTINATION ${TOVO_DOC_DIR}/third-party RENAME ${name})
endfunction()

tovo_install_licence_text("${JUCE_DIR}/../../../../share/doc/juce-modules-source/copyright" JUCE.copyright)

# xsimd is header-only: its code is compiled into the bundle and the tool.
get_target_property(_tovo_xsimd_include_dir xsimd INTERFACE_INCLUDE_DIRECTORIES)
tovo_install_licence_text("${_tovo_xsimd_include_dir}/../share/doc/libxsimd-dev/copyright" xsimd.copyright)

# The Debian copyright file: the summary, then the licence texts it names.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _tovo_licence)
string(REGEX REPLACE "^.*\n-----+\n+" "" _tovo_agpl "${_tovo_licence}")
string(REGEX REPLACE "\n+$" "" _tovo_agpl "${_tovo_agpl}")
string(REGEX REPLACE "\n\n" "\n.\n" _tovo_agpl "${_tovo_agpl}")
string(REGEX REPLACE "\n" "\n " _tovo_agpl " ${_tovo_agpl}")
configure_file(packaging/copyright.in copyright @ONLY)

# A Debian changelog, compressed as policy asks (no name or time stamp in the
# gzip header, so the packages do not change from one build to the next).
configure_file(packaging/changelog.in changelog @ONLY)
find_program(TOVO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT changelog.gz
    COMMAND ${TOVO_GZIP} -9nc changelog > changelog.gz
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog"
    VERBATIM)

install(FILES README.md LICENSE DESTINATION ${TOVO_DOC_DIR})
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
        DESTINATION ${TOVO_DOC_DIR})

set(_tovo_package_outputs changelog.gz)

if(TARGET tovo-render)
    install(TARGETS tovo-render RUNTIME DESTINATION bin)
    tovo_install_licence_text("${VST3SDK_DIR}/LICENSE.txt" VST3_SDK.LICENSE.txt)

    # The manual page, from the tool's own --help and --version and the extra
    # sections kept beside this file.
    find_program(TOVO_HELP2MAN help2man)
    if(NOT TOVO_HELP2MAN)
        message(FATAL_ERROR "help2man not found (scripts/setup.sh installs it)")
    endif()

    add_custom_command(OUTPUT tovo-render.1.gz
        COMMAND ${TOVO_HELP2MAN} --no-info --section=1 --source=pellacorvine
                --name "render audio files through the tovo VST3 plug-in"
                --include "${PROJECT_SOURCE_DIR}/packaging/tovo-render.h2m"
                --output tovo-render.1 ${TOVO_RENDER_RUNNER}
        COMMAND ${TOVO_GZIP} -9nf tovo-render.1
        DEPENDS tovo-render packaging/tovo-render.h2m
        VERBATIM)

    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tovo-render.1.gz" DESTINATION share/man/man1)
    list(APPEND _tovo_package_outputs tovo-render.1.gz)
endif()

add_custom_target(tovo_package_files ALL DEPENDS ${_tovo_package_outputs})

#------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME tovo)
set(CPACK_PACKAGE_VENDOR pellacorvine)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "envelope-triggered resonant sweep filter (VST3 plug-in)")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGE_FILE_NAME "tovo-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/CPackPerGenerator.cmake")
set(CPACK_TOVO_TARBALL_FILES "${PROJECT_SOURCE_DIR}/packaging/tarball")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Cross-built for arm64: dpkg-shlibdeps would look up the libraries in this
# machine's dpkg database, which has no arm64 packages. scripts/package.sh
# gives the dependencies it computed from the native build of the same tree,
# once it has checked that both link the same libraries.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Each time the input's level rises to a threshold, a resonant low-pass filter
sweeps from a start to a stop frequency and the output fades back in. Before
the filter, the input is mixed with an octave-up voice, a sub-octave square
and a hard-driven square; the result is soft-clipped.
.
The package installs the VST3 bundle where hosts such as Ardour, Bitwig,
Reaper and Carla look for plug-ins, and tovo-render, a command-line tool that
renders audio files through the plug-in.")

include(CPack)
