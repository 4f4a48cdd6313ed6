# Windows cross-build: the pieces the Linux build gets from the system.
#
# Debian's framework package always includes the system's png.h, jpeglib.h
# and zlib.h instead of its own copies. zlib comes from the mingw-w64 package;
# libpng and libjpeg are built from Debian's sources by scripts/windows-deps.sh
# into HALVORINE_WINDOWS_DEPS. Everything is linked statically, so the DLL
# and the render host import Windows' own DLLs only.
if(NOT HALVORINE_WINDOWS_DEPS)
  message(FATAL_ERROR "HALVORINE_WINDOWS_DEPS must name the prefix built by scripts/windows-deps.sh")
endif()
find_library(HALVORINE_PNG_LIB NAMES png16 png PATHS ${HALVORINE_WINDOWS_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
find_library(HALVORINE_JPEG_LIB NAMES jpeg PATHS ${HALVORINE_WINDOWS_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
find_library(HALVORINE_ZLIB_LIB NAMES libz.a z REQUIRED)

add_library(halvorine_windows_system INTERFACE)
target_include_directories(halvorine_windows_system SYSTEM INTERFACE ${HALVORINE_WINDOWS_DEPS}/include)
target_link_libraries(halvorine_windows_system INTERFACE ${HALVORINE_PNG_LIB} ${HALVORINE_JPEG_LIB} ${HALVORINE_ZLIB_LIB})

foreach(target Halvorine Halvorine_VST halvorine_render)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE halvorine_windows_system)
  endif()
endforeach()

# The framework marks its own entry point for export. Under its new name
# (core/CMakeLists.txt) it is only our entry's callee, so in that one source
# the mark is turned into a harmless attribute: the DLL exports VSTPluginMain
# alone. Symbols are stripped: the DLL ships to hosts.
if(TARGET Halvorine_VST)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/FrameworkVstWrapper.cpp
    TARGET_DIRECTORY Halvorine_VST APPEND PROPERTY COMPILE_DEFINITIONS dllexport=unused)
  target_link_options(Halvorine_VST PRIVATE -s)
endif()

# GCC for Windows cannot align the 32-byte stack slots of spilled AVX vectors
# but still writes aligned moves to them. The assembler (binutils 2.40 here)
# encodes every aligned vector move as an unaligned one, which makes
# the eight-lane kernel safe in the DLL; the engine builds it only with the
# definition. Unaligned moves of aligned data cost nothing on CPUs with AVX.
target_compile_options(halvorine_engine PRIVATE -Wa,-muse-unaligned-vector-move)
target_compile_definitions(halvorine_engine PRIVATE HALVORINE_UNALIGNED_VECTOR_MOVES=1)
