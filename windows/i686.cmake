# 32-bit Windows, the build that ships (see mingw.cmake).
set(LUMO_MINGW i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
