# Cross-building for Windows with Debian's mingw-w64, shared by the 32-bit
# (i686.cmake) and 64-bit (x86_64.cmake) toolchain files, which set
# LUMO_MINGW to the target triplet first.
#
# The project finds Allegro through pkg-config, as on Linux: the allegro.pc
# written beside the Windows Allegro install (windows/build-allegro.sh) is the
# only one pkg-config sees here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${LUMO_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${LUMO_MINGW}-g++)
set(CMAKE_RC_COMPILER ${LUMO_MINGW}-windres)

# Where the Windows Allegro lives; build.sh passes it, the default is its
# place in the build tree.
if(NOT LUMO_WINDOWS_ALLEGRO)
  set(LUMO_WINDOWS_ALLEGRO "${CMAKE_CURRENT_LIST_DIR}/../build-windows/allegro-${LUMO_MINGW}")
endif()
set(LUMO_WINDOWS_ALLEGRO "${LUMO_WINDOWS_ALLEGRO}" CACHE PATH "Allegro 4 built for this Windows target")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMO_MINGW LUMO_WINDOWS_ALLEGRO)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMO_MINGW} ${LUMO_WINDOWS_ALLEGRO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${LUMO_WINDOWS_ALLEGRO}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The C and C++ runtimes linked in: the zip carries no DLL, the programs need
# only what every Windows has.  Stripped: symbols are no use to a player.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")
# No link time in the executables' headers (nor, through it, another
# checksum): every build of one commit gives the same bytes. A link option
# rather than one more flag above, which only seeds a new tree's cache: a
# tree made before this line would go on stamping.
add_link_options(-Wl,--no-insert-timestamp)
