# Libraries from Debian that the engine is built against.
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# The LZMA SDK ships its C sources beside its headers (package lzma-dev);
# they are compiled into the build from there, single-threaded.
set(LZMA_SDK_DIR /usr/include/lzma)
if(NOT EXISTS ${LZMA_SDK_DIR}/LzmaEnc.c)
    message(FATAL_ERROR "LZMA SDK sources not found in ${LZMA_SDK_DIR}: run scripts/install-deps.sh")
endif()
add_library(lzmasdk STATIC ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzmaDec.c
                           ${LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(lzmasdk PUBLIC _7ZIP_ST)
target_include_directories(lzmasdk SYSTEM PUBLIC ${LZMA_SDK_DIR})
set_target_properties(lzmasdk PROPERTIES POSITION_INDEPENDENT_CODE ON)

# TinyXML carries the document model of the XML property files (package libtinyxml-dev;
# its header switches on the STL interface by itself).
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(tinyxml UNKNOWN IMPORTED)
set_target_properties(tinyxml PROPERTIES IMPORTED_LOCATION ${TINYXML_LIBRARY}
                                         INTERFACE_INCLUDE_DIRECTORIES ${TINYXML_INCLUDE_DIR})

find_package(PkgConfig REQUIRED)

# expat parses the Y3D scene files (package libexpat1-dev).
find_package(EXPAT REQUIRED)

# Lua 5.1, the script interpreter.
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)

# zlib and its minizip unzip code read the ZIP archives.
find_package(ZLIB REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

# SDL 1.2: the program starts and stops it; the devices start the subsystems they use.
pkg_check_modules(SDL12 REQUIRED IMPORTED_TARGET sdl)
# Xlib with its keyboard extension: the input device reads the keyboard description of
# SDL's X display (key positions and layout).
find_package(X11 REQUIRED)

# OpenAL (openal-soft) plays the sound; vorbisfile decodes Ogg Vorbis.
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(THEORADEC REQUIRED IMPORTED_TARGET theoradec vorbis)

# UPnP port mapping on the home router.
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)

# Bullet carries the physics layer of src/platform/physics (package libbullet-dev). Debian
# ships single- and double-precision builds; we use the single-precision libraries, and a
# run check makes sure headers and library agree on btScalar: a mismatch would corrupt
# memory silently.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_INCLUDES ${BULLET_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${BULLET_LINK_LIBRARIES})
check_cxx_source_runs([=[
#include <btBulletCollisionCommon.h>
static_assert(sizeof(btScalar) == 4, "single precision headers expected");
int main() {
    // A virtual call into the library writes btVector3s: wrong values or a crash when the
    // library was built with another btScalar.
    btSphereShape sphere(2.0f);
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(btVector3(1.0f, 2.0f, 3.0f));
    btVector3 low, high;
    sphere.getAabb(pose, low, high);
    return low == btVector3(-1.0f, 0.0f, 1.0f) && high == btVector3(3.0f, 4.0f, 5.0f) ? 0 : 1;
}
]=] BULLET_SINGLE_PRECISION_AGREES)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT BULLET_SINGLE_PRECISION_AGREES)
    message(FATAL_ERROR "Bullet headers and libraries disagree on btScalar (need single precision)")
endif()

# The shader compiler layer of src/platform/cg: glslang's HLSL front end makes SPIR-V
# (package glslang-dev), the SPIRV-Tools optimizer cleans it (package spirv-tools) before
# our own ARB assembly emitter. SPIRV-Tools first: glslang's SPIRV target names its
# libraries.
find_package(SPIRV-Tools REQUIRED)
find_package(SPIRV-Tools-opt REQUIRED)
find_package(glslang REQUIRED)
# glslang is built without RTTI: the code that holds its classes must not ask for their
# type information (UndefinedBehaviorSanitizer's vptr check would).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/cg/CgFrontEnd.cpp
                            PROPERTIES COMPILE_OPTIONS "-fno-rtti;-fno-sanitize=vptr")

# Detour answers the navigation mesh queries (package librecast-dev). Debian's build has no
# virtual query filter: DT_VIRTUAL_QUERYFILTER must never be defined against it, since it
# changes the filter's layout. Recast builds the tests' navigation meshes.
find_path(RECAST_INCLUDE_DIR DetourNavMeshQuery.h PATH_SUFFIXES recastnavigation REQUIRED)
find_library(DETOUR_LIBRARY Detour REQUIRED)
find_library(RECAST_LIBRARY Recast REQUIRED)
add_library(detour UNKNOWN IMPORTED)
set_target_properties(detour PROPERTIES IMPORTED_LOCATION ${DETOUR_LIBRARY}
                                        INTERFACE_INCLUDE_DIRECTORIES ${RECAST_INCLUDE_DIR})
add_library(recast UNKNOWN IMPORTED)
set_target_properties(recast PROPERTIES IMPORTED_LOCATION ${RECAST_LIBRARY}
                                        INTERFACE_INCLUDE_DIRECTORIES ${RECAST_INCLUDE_DIR})
