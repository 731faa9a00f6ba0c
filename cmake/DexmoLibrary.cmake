# The library is built once as an archive of position-independent objects: libdexmo.so takes all of
# them, and the white-box tests link the same archive, so they can reach classes that the shared object
# keeps hidden.
set(DEXMO_CORE_DIRS foundation foundation/json source context engine linux linux/x11 linux/wayland)
set(DEXMO_CORE_SOURCES "")
foreach(dir IN LISTS DEXMO_CORE_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND DEXMO_CORE_SOURCES ${dir_sources})
endforeach()

add_library(dexmo_core STATIC ${DEXMO_CORE_SOURCES})
target_include_directories(dexmo_core
    PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_compile_definitions(dexmo_core PUBLIC DEXMO_BUILDING_LIBRARY)
target_link_libraries(dexmo_core PUBLIC dexmo_platform PkgConfig::X11 Threads::Threads ${CMAKE_DL_LIBS})
# GLib stays out of every public header, so only the library's own sources compile against it.
target_link_libraries(dexmo_core PRIVATE PkgConfig::GIO)
target_include_directories(dexmo_core SYSTEM PRIVATE ${PIPEWIRE_INCLUDE_DIRS})
# With some compilers (clang++ on libstdc++) a std::atomic of a small struct such as QELSize is a call
# into libatomic rather than inline instructions.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <atomic>
struct Pair { int first; int second; };
int main() {
    std::atomic<Pair> pair{};
    Pair value = pair.exchange(pair.load());
    pair.store(value);
    return value.first;
}]] DEXMO_ATOMICS_WITHOUT_LIBATOMIC)
if(NOT DEXMO_ATOMICS_WITHOUT_LIBATOMIC)
    target_link_libraries(dexmo_core PUBLIC atomic)
endif()

add_library(dexmo SHARED "${PROJECT_SOURCE_DIR}/cmake/library_entry.cpp")
target_include_directories(dexmo PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(dexmo PUBLIC dexmo_platform PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,dexmo_core>")
target_link_options(dexmo PRIVATE -Wl,--no-undefined "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libdexmo.map")
set_target_properties(dexmo PROPERTIES
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/libdexmo.map"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # The platform library is installed beside this one, so an installed tree can be moved as a whole.
    INSTALL_RPATH "$ORIGIN")
# The name a client outside the tree uses, so that the example links the same way in the tree and out.
add_library(dexmo::dexmo ALIAS dexmo)
