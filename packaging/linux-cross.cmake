# Cross-building the programs for another Debian architecture (bash build.sh
# package ARCH): Debian's cross compiler for LUMO_CROSS_TRIPLET, against a
# target root of Debian's own packages for that architecture
# (packaging/target_root.sh), which is the compiler's sysroot.  Allegro and
# X11 are found through pkg-config, as natively, from the root's .pc files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LUMO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${LUMO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LUMO_CROSS_TRIPLET}-g++)
set(CMAKE_SYSROOT ${LUMO_TARGET_ROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMO_CROSS_TRIPLET LUMO_CROSS_PROCESSOR LUMO_TARGET_ROOT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${LUMO_TARGET_ROOT}/usr/lib/${LUMO_CROSS_TRIPLET}/pkgconfig:${LUMO_TARGET_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMO_TARGET_ROOT}")

# The test programs run only where the target's code runs (emulated, see
# tests/foreign_code.sh): GoogleTest's tests are listed when ctest runs,
# not after the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
