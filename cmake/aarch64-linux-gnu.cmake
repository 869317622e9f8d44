# Cross-builds tovo for 64-bit ARM Linux on an x86-64 Debian machine: Debian's
# cross compiler (crossbuild-essential-arm64) against Debian 12's arm64
# libraries, unpacked into a sysroot by scripts/setup.sh. Programs built here
# run on this machine under qemu-aarch64.
#
#   cmake --preset arm64        (or -DCMAKE_TOOLCHAIN_FILE=this file)
#   TOVO_ARM64_SYSROOT          the sysroot (default .deps/sysroot-arm64)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# GCC notes, for each function passing a pair of vectors, that GCC 10.1
# changed how AArch64 passes them: nothing here is linked with code that old.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

if(NOT TOVO_ARM64_SYSROOT)
    get_filename_component(TOVO_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.deps/sysroot-arm64" ABSOLUTE)
endif()
set(TOVO_ARM64_SYSROOT "${TOVO_ARM64_SYSROOT}" CACHE PATH "Debian arm64 sysroot the cross build links against")
# try_compile projects read this file again: hand the sysroot on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVO_ARM64_SYSROOT)

if(NOT EXISTS "${TOVO_ARM64_SYSROOT}/usr/include")
    message(FATAL_ERROR "no arm64 sysroot at ${TOVO_ARM64_SYSROOT}: scripts/setup.sh makes it")
endif()

set(CMAKE_SYSROOT "${TOVO_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes the paths they give.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TOVO_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${TOVO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${TOVO_ARM64_SYSROOT}/usr/share/pkgconfig")

# ctest and gtest_discover_tests run the test programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${TOVO_ARM64_SYSROOT}")
