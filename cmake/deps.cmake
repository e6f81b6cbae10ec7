# Every third-party library comes from a Debian package installed by
# scripts/setup; imported targets are made here once for all packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
# The embedded API documents are YAML (Debian 12 exports the target yaml-cpp).
find_package(yaml-cpp REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(EXPAT REQUIRED)
# Beast (WebSocket) and Asio are header-only; Boost.System carries their
# error categories.
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(date CONFIG QUIET)
if(NOT TARGET date::date-tz)
  find_library(DATE_TZ_LIB date-tz REQUIRED)
  add_library(date::date-tz UNKNOWN IMPORTED)
  set_target_properties(date::date-tz PROPERTIES IMPORTED_LOCATION ${DATE_TZ_LIB})
endif()
if(TEVAKO_TESTS OR TEVAKO_BENCH)
  find_package(GTest REQUIRED)
endif()
if(TEVAKO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# stb decodes PNG, JPEG and GIF and encodes PNG (the model client scales
# large images down before sending them).
if(NOT TARGET PkgConfig::STB)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET GLOBAL stb)
endif()
# The desktop shell: window, web view, D-Bus for the tray.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
