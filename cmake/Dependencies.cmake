# Every outside library comes from Debian's packages (scripts/setup installs them). Each is found once here
# and exposed as an imported target, so the libraries below only name targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(quillmoor_asio INTERFACE)
target_include_directories(quillmoor_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(quillmoor_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(quillmoor_asio INTERFACE Threads::Threads)

pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-xfixes xcb-render xcb-xtest xcb-randr xcb-damage xcb-dpms xcb-screensaver xcb-keysyms xcb-ewmh xcb-icccm xcb-xkb)
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11 x11-xcb xrandr xtst)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(quillmoor_libyuv INTERFACE)
target_include_directories(quillmoor_libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(quillmoor_libyuv INTERFACE ${LIBYUV_LIBRARY})

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
# The program's copies find each other over the session bus.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)

# The benchmarks borrow the tests' X windows, which report through GoogleTest.
if(QUILLMOOR_TESTS OR QUILLMOOR_BENCH)
  find_package(GTest REQUIRED)
endif()
if(QUILLMOOR_BENCH)
  find_package(benchmark REQUIRED)
endif()
