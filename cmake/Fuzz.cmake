# The fuzz build (preset "fuzz", folder build-fuzz): clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Every library is compiled with coverage counters; only the
# programs under tests/fuzz link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KEELPOST_FUZZ needs clang for libFuzzer; configure with `cmake --preset fuzz`")
endif()

# -O1 and line tables: fast enough to run, cheap to build, readable stacks. Bounds checks of the
# standard containers catch reads inside an object that ASan cannot see.
set(KEELPOST_FUZZ_OPT "-O1" CACHE STRING "optimisation of the fuzz build")
add_compile_options(${KEELPOST_FUZZ_OPT} -gline-tables-only -fno-omit-frame-pointer
                    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    $<$<COMPILE_LANGUAGE:CXX>:-D_GLIBCXX_ASSERTIONS>)
add_link_options(-fsanitize=address,undefined)
# The g++ builds hold the code to -Werror; clang's own extra warnings must not stop fuzzing.
add_compile_options(-Wno-error -Wno-unknown-warning-option)

# libstdc++ 12 declares std::expected only when __cpp_concepts is 202002, which clang reports
# from version 19 on. Clang 16 already has what <expected> relies on (conditionally trivial
# special members); the check below proves it before anything is built.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  set(_concepts -U__cpp_concepts -D__cpp_concepts=202002L)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_concepts}>")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-std=c++2b ${_concepts}")
  string(REPLACE ";" " " CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS}")
  check_cxx_source_compiles([[
    #include <expected>
    #include <string>
    #include <type_traits>
    static_assert(std::is_trivially_destructible_v<std::expected<int, int>>);
    static_assert(!std::is_trivially_destructible_v<std::expected<std::string, int>>);
    static_assert(std::is_trivially_copy_constructible_v<std::expected<int, int>>);
    static_assert(!std::is_trivially_copy_constructible_v<std::expected<std::string, int>>);
    int main() { std::expected<std::string, int> e = std::unexpected(1); return e.has_value(); }
  ]] KEELPOST_CLANG_EXPECTED)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT KEELPOST_CLANG_EXPECTED)
    message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot use this libstdc++'s <expected>; use clang 16 or later")
  endif()
endif()
