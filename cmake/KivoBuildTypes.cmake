# Build configurations:
#   Debug, Release, RelWithDebInfo  the usual ones
#   Sanitize  AddressSanitizer + UBSan, optimised with debug info (CI's main build)
#   Tsan      ThreadSanitizer, for the threaded modules' concurrency tests
#   Fuzz      clang with libFuzzer + ASan, for fuzz/ only
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Sanitize CACHE STRING "Build type" FORCE)
endif()

option(KIVO_BUILD_TESTS "Build the tests" ON)
option(KIVO_BUILD_BENCH "Build the benchmarks" ON)
option(KIVO_FUZZ "Build the fuzz targets (clang only)" OFF)

# Line tables only: every sanitizer report and fuzz crash still names functions, files and
# lines, while the full debug information (a fifth of each compile, and most of the link)
# is left to the Debug build, where a debugger is used.
set(_san_common "-O1 -g1 -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_SANITIZE "${_san_common} -fsanitize=address,undefined -fno-sanitize-recover=undefined")
set(CMAKE_C_FLAGS_SANITIZE   "${CMAKE_CXX_FLAGS_SANITIZE}")
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE    "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "-fsanitize=address,undefined")

set(CMAKE_CXX_FLAGS_TSAN "${_san_common} -fsanitize=thread")
set(CMAKE_C_FLAGS_TSAN   "${CMAKE_CXX_FLAGS_TSAN}")
set(CMAKE_EXE_LINKER_FLAGS_TSAN    "-fsanitize=thread")
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread")

set(CMAKE_CXX_FLAGS_FUZZ "${_san_common} -fsanitize=address,undefined,fuzzer-no-link")
set(CMAKE_C_FLAGS_FUZZ   "${CMAKE_CXX_FLAGS_FUZZ}")
set(CMAKE_EXE_LINKER_FLAGS_FUZZ    "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_FUZZ "-fsanitize=address,undefined")

if(CMAKE_BUILD_TYPE STREQUAL "Fuzz")
  set(KIVO_FUZZ ON)
  set(KIVO_BUILD_TESTS OFF)
  set(KIVO_BUILD_BENCH OFF)
endif()

# Warnings; the ones that reveal bugs stop the build.
add_compile_options(
  -Wall -Wextra
  -Werror=return-type -Werror=uninitialized -Werror=format-security
  -Werror=array-bounds -Werror=implicit-fallthrough
  -Werror=switch -Werror=delete-non-virtual-dtor -Werror=dangling-else
  -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Werror=maybe-uninitialized -Werror=stringop-overflow -Werror=shadow=local)
  # At -O2 and above GCC 12 inlines <string>'s operator+ of a literal and a string and then
  # reports the copy inside it as overlapping (a false report about the library, on a dozen
  # ordinary joins of paths): the optimised builds go without it, the sanitizer builds (-O1),
  # which compile everything CI tests, keep it for the project's code.
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo>:-Wno-restrict>)
endif()

# A fast linker where the machine has one (.ci/packages.d lists lld): the test and
# benchmark programs are large static links, most of them under a sanitizer.
find_program(KIVO_LLD ld.lld)
if(KIVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
