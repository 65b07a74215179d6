# Every library the build links, found once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(GST IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vh_asio INTERFACE)
target_include_directories(vh_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# asio chooses between aligned_alloc and operator new by what the headers
# included before it defined, so two files could free each other's handler
# memory the wrong way: every file takes operator new.
target_compile_definitions(vh_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(vh_asio INTERFACE Threads::Threads)
# asio uses std::atomic_thread_fence, which GCC warns about under ThreadSanitizer.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Wno-tsan VH_HAS_WNO_TSAN)
if(VH_HAS_WNO_TSAN)
  target_compile_options(vh_asio INTERFACE -Wno-tsan)
endif()
