# The libraries of the Windows build, built from source for the cross compiler:
#   sqlite3 and the brotli decoder from the folder scripts/windows-deps.sh prepared
#   (TAZU_WINDOWS_DEPS), nlohmann-json from Debian's header-only package, GoogleTest
#   from Debian's sources (/usr/src/googletest).
set(TAZU_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/../build-win/deps" CACHE PATH "Prepared sources of the Windows libraries")
set(TAZU_NLOHMANN_INCLUDE "/usr/include" CACHE PATH "Folder holding nlohmann/json.hpp")
set(TAZU_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's sources")

if(NOT EXISTS "${TAZU_WINDOWS_DEPS}/ready")
  message(FATAL_ERROR "The Windows libraries' sources are not prepared in ${TAZU_WINDOWS_DEPS}: "
                      "run scripts/windows-deps.sh")
endif()

# SQLite with the compile-time options of Debian's library, which the Linux build links,
# so that both builds accept and refuse the same SQL.
add_library(tazu_sqlite3 STATIC "${TAZU_WINDOWS_DEPS}/sqlite3/sqlite3.c")
target_include_directories(tazu_sqlite3 SYSTEM PUBLIC "${TAZU_WINDOWS_DEPS}/sqlite3")
target_compile_definitions(tazu_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_USE_URI=1 SQLITE_SECURE_DELETE SQLITE_SOUNDEX SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_ENABLE_COLUMN_METADATA SQLITE_ENABLE_DBSTAT_VTAB SQLITE_ENABLE_FTS3 SQLITE_ENABLE_FTS3_PARENTHESIS
  SQLITE_ENABLE_FTS3_TOKENIZER SQLITE_ENABLE_FTS4 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_ENABLE_RTREE SQLITE_ENABLE_STMTVTAB SQLITE_ENABLE_UNLOCK_NOTIFY SQLITE_ENABLE_UPDATE_DELETE_LIMIT
  SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_OMIT_LOOKASIDE SQLITE_TEMP_STORE=1)
set_target_properties(tazu_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(tazu_sqlite3 PRIVATE -w)

# The brotli decoder: its common and dec sources.
file(GLOB TAZU_BROTLI_SOURCES "${TAZU_WINDOWS_DEPS}/brotli/c/common/*.c" "${TAZU_WINDOWS_DEPS}/brotli/c/dec/*.c")
add_library(tazu_brotlidec STATIC ${TAZU_BROTLI_SOURCES})
target_include_directories(tazu_brotlidec SYSTEM PUBLIC "${TAZU_WINDOWS_DEPS}/brotli/c/include")
target_compile_options(tazu_brotlidec PRIVATE -w)
# The encoder, for the tests that compress their own files.
file(GLOB TAZU_BROTLI_ENCODER_SOURCES "${TAZU_WINDOWS_DEPS}/brotli/c/enc/*.c")
add_library(tazu_brotlienc STATIC EXCLUDE_FROM_ALL ${TAZU_BROTLI_ENCODER_SOURCES})
target_link_libraries(tazu_brotlienc PUBLIC tazu_brotlidec)
target_compile_options(tazu_brotlienc PRIVATE -w)

# nlohmann-json: the header alone, through a folder of its own, so that no other
# header of the build machine's /usr/include reaches the cross compiler.
set(TAZU_NLOHMANN_DIR "${CMAKE_BINARY_DIR}/nlohmann-include")
file(MAKE_DIRECTORY "${TAZU_NLOHMANN_DIR}")
file(CREATE_LINK "${TAZU_NLOHMANN_INCLUDE}/nlohmann" "${TAZU_NLOHMANN_DIR}/nlohmann" SYMBOLIC)
add_library(tazu_nlohmann_json INTERFACE)
target_include_directories(tazu_nlohmann_json SYSTEM INTERFACE "${TAZU_NLOHMANN_DIR}")

# GoogleTest and GoogleMock; their sources name the targets GTest::gtest, GTest::gmock, GTest::gtest_main.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory("${TAZU_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
add_library(nlohmann_json::nlohmann_json ALIAS tazu_nlohmann_json)
