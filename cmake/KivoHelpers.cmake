# kivo_library(NAME <target> [SOURCES <glob>...] [EXCLUDE <regex>] [DEPS <target>...])
# A static library made of the folder's sources, its rooms (subfolders) included
# unless SOURCES names them (an empty one while the folder has none, so the
# layers above can already name it). The folder's include/ and every room's
# include/ are public.
function(kivo_library)
  cmake_parse_arguments(K "" "NAME;EXCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(globs)
  foreach(g ${K_SOURCES})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${g})
  endforeach()
  if(K_SOURCES)
    file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(K_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${K_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${K_NAME}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${K_NAME} STATIC ${srcs})
  file(GLOB_RECURSE room_includes LIST_DIRECTORIES true CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/include)
  list(FILTER room_includes INCLUDE REGEX "/include$")
  target_include_directories(${K_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${room_includes}
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${K_NAME} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
endfunction()

# kivo_tests(DIR <tests/subdir> LABELS <label>... LIBS <target>... [ALONE <file>...]
#            [LEAN <file>... LEAN_LIBS <target>...])
# One executable for the folder (<subdir>_tests) made of every test_*.cpp in it
# and its rooms, with the files under its support/ folder (doubles and fixtures
# of that folder only). CTest still runs each file as a test of its own, in its
# own process with its own device root: the file's name, with a filter naming
# exactly the tests that file defines. Files named in ALONE (those that replace
# the allocator, say) get an executable of their own, named as their test. Files
# named in LEAN do too, linked with LEAN_LIBS alone and without the folder's
# support code, so a build that wants only them (ThreadSanitizer) builds little.
# Test code itself is compiled without optimisation in the sanitizer builds: the code
# under test keeps its own flags, and an optimising, instrumenting compile of test
# bodies full of assertion macros costs two to three times as long for nothing. For
# the same reason test bodies carry line tables only (enough for every stack trace)
# and leave the undefined-behaviour checks to the code under test, which halves
# their compile; AddressSanitizer stays on them.
# In the optimised builds GCC 12 inlines the standard strings' copies into test bodies
# that build long strings with + and then reports bounds of those copies it cannot prove
# (a false report from inside <string>, not about the test): test code alone goes without
# those warnings there; the code under test keeps them as errors.
set(KIVO_TEST_CODE_OPTIONS $<$<CONFIG:Sanitize,Tsan>:-O0 -g1> $<$<CONFIG:Sanitize>:-fno-sanitize=undefined>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release,RelWithDebInfo>>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow>)
set(KIVO_TEST_DEFINITIONS KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                          KIVO_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")

# Every test file includes GoogleTest, whose headers cost more to compile than most
# test bodies: one precompiled copy, made with the test programs' own flags (position-
# independent executable code), serves them all.
function(kivo_test_pch_target)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/kivo_test_pch.cpp)
  file(WRITE ${src} "int main() { return 0; }\n")
  add_executable(kivo_test_pch ${src})
  target_compile_options(kivo_test_pch PRIVATE ${KIVO_TEST_CODE_OPTIONS})
  target_compile_definitions(kivo_test_pch PRIVATE ${KIVO_TEST_DEFINITIONS})
  target_link_libraries(kivo_test_pch PRIVATE GTest::gtest kivo_platform)
  target_precompile_headers(kivo_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# Support libraries are position-independent library code and compile the headers
# themselves: there are few of them.
function(kivo_test_code target)
  target_compile_options(${target} PRIVATE ${KIVO_TEST_CODE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${KIVO_TEST_DEFINITIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM kivo_test_pch)
  endif()
endfunction()

function(kivo_test_executable exe)
  add_executable(${exe} ${ARGN})
  kivo_test_code(${exe})
  target_link_libraries(${exe} PRIVATE ${support_lib} ${K_LIBS} kivo_test_common GTest::gtest_main GTest::gmock)
  if(support_lib)
    # The libraries under test may call the folder's doubles of modules still to come,
    # so the doubles' archive is named again after them.
    target_link_libraries(${exe} PRIVATE $<TARGET_FILE:${support_lib}>)
  endif()
endfunction()

function(kivo_tests)
  cmake_parse_arguments(K "" "DIR" "LABELS;LIBS;ALONE;LEAN;LEAN_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${K_DIR})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  list(FILTER tests EXCLUDE REGEX "/support/")
  if(NOT tests)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  string(REPLACE "/" "_" tag ${K_DIR})
  set(support_lib)
  if(support)
    set(support_lib kivo_test_support_${tag})
    add_library(${support_lib} STATIC ${support})
    kivo_test_code(${support_lib})
    target_include_directories(${support_lib} PUBLIC ${dir}/support ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(${support_lib} PUBLIC ${K_LIBS} kivo_test_common GTest::gtest GTest::gmock)
  endif()
  set(group ${tag}_tests)
  set(grouped)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    if(NOT name IN_LIST K_ALONE AND NOT name IN_LIST K_LEAN)
      list(APPEND grouped ${t})
    endif()
  endforeach()
  if(grouped)
    kivo_test_executable(${group} ${grouped})
  endif()
  set(ws "[ \t\r\n]*")
  set(all_selected)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    get_filename_component(room ${t} DIRECTORY)
    file(RELATIVE_PATH room ${dir} ${room})
    if(room)
      string(REPLACE "/" "_" room ${room})
      set(exe ${tag}_${room}_${name})
    else()
      set(exe ${tag}_${name})
    endif()
    file(READ ${t} text)
    string(REGEX MATCHALL "TEST(_F)?\\(${ws}[A-Za-z0-9_]+${ws},${ws}[A-Za-z0-9_]+" cases "${text}")
    set(filter)
    foreach(c ${cases})
      string(REGEX REPLACE "^TEST(_F)?\\(${ws}([A-Za-z0-9_]+)${ws},${ws}([A-Za-z0-9_]+)$" "\\2.\\3" c "${c}")
      list(APPEND filter ${c})
    endforeach()
    if(NOT filter)
      message(FATAL_ERROR "${t} defines no test")
    endif()
    if(NOT name IN_LIST K_ALONE AND NOT name IN_LIST K_LEAN)
      list(APPEND all_selected ${filter})
    endif()
    list(JOIN filter ":" filter)
    if(name IN_LIST K_LEAN)
      set(saved_libs ${K_LIBS})
      set(saved_support ${support_lib})
      set(K_LIBS ${K_LEAN_LIBS})
      set(support_lib)
      kivo_test_executable(${exe} ${t})
      set(K_LIBS ${saved_libs})
      set(support_lib ${saved_support})
      add_test(NAME ${exe} COMMAND ${exe})
    elseif(name IN_LIST K_ALONE)
      kivo_test_executable(${exe} ${t})
      add_test(NAME ${exe} COMMAND ${exe})
    else()
      add_test(NAME ${exe} COMMAND ${group} --gtest_filter=${filter})
    endif()
    set_tests_properties(${exe} PROPERTIES LABELS "${K_LABELS}"
      ENVIRONMENT "KIVO_DEVICE=${PROJECT_BINARY_DIR}/testdevice/${exe};KIVO_TEST_TMP=${PROJECT_BINARY_DIR}/testtmp/${exe}")
  endforeach()
  if(grouped)
    set(list_file ${PROJECT_BINARY_DIR}/testlists/${group}.txt)
    list(JOIN all_selected "\n" all_selected)
    file(WRITE ${list_file} "${all_selected}\n")
    add_test(NAME ${group}_selects_every_test
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${group}> -DLIST=${list_file}
              -P ${PROJECT_SOURCE_DIR}/cmake/KivoCheckTestList.cmake)
    set_tests_properties(${group}_selects_every_test PROPERTIES LABELS "${K_LABELS}")
  endif()
endfunction()
