# Cross build for 32-bit Windows, the target that ships: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(KIV_WIN_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# Built for SSE2, which every 32-bit Windows machine of the last twenty years has: floating point then rounds as on
# x86_64 (no x87 excess precision), and SDL links its SSE2 sample conversions, which round where the scalar ones
# truncate. tools/win-deps.sh builds the libraries with the same flags, read from this line.
set(KIV_WIN_CPU_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
