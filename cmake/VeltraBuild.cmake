# Shared build helpers of the project.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1-c++)

# The face the sample's texts draw with, laid out beside the sample in the
# build's device root and in the roots that tests lay out for the program.
set(VELTRA_SAMPLE_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
# The program's own cities catalogue in the build's device root, below the
# program's folder ("\Windows\ntq\databases\cities.db"); tests that lay out
# their own root for the program copy it from there.
set(VELTRA_CITIES_CATALOGUE ${CMAKE_BINARY_DIR}/device/Windows/ntq/databases/cities.db)

# Adds every direct or nested folder below ROOT that has its own CMakeLists.txt,
# outermost first, without descending into a folder that has one.
function(veltra_add_modules root)
  file(GLOB children LIST_DIRECTORIES true "${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}")
      if(EXISTS "${child}/CMakeLists.txt")
        add_subdirectory("${child}")
      else()
        veltra_add_modules("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# Test code is compiled without optimisation: it is most of what a test build
# compiles, it runs little, and the sanitizers' instrumentation makes the
# optimiser's share of its compile time large. The libraries it tests keep the
# configuration's optimisation.
set(VELTRA_TEST_COMPILE_OPTIONS -O0)

# veltra_add_tests(<prefix> LIBS <libs...> [DIR <dir>])
# One test program per tests/test_<topic>.cpp, named <prefix>_<topic>, with its
# cases registered in CTest one by one. The files of tests/support/ are built
# once, into the library <prefix>_test_support, which every test program of
# the folder links (and test programs elsewhere may link too).
function(veltra_add_tests prefix)
  if(NOT VELTRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${ARG_DIR}/test_*.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${ARG_DIR}/support/*.cpp")
  set(support_lib "")
  if(support)
    set(support_lib "${prefix}_test_support")
    add_library(${support_lib} OBJECT ${support})
    target_include_directories(${support_lib} PUBLIC "${ARG_DIR}")
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} veltra_testing_wait GTest::gtest GTest::gmock)
    target_compile_options(${support_lib} PRIVATE ${VELTRA_TEST_COMPILE_OPTIONS})
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(topic "${src}" NAME_WE)
    string(REGEX REPLACE "^test_" "" topic "${topic}")
    set(exe "${prefix}_${topic}")
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE "${ARG_DIR}")
    target_compile_options(${exe} PRIVATE ${VELTRA_TEST_COMPILE_OPTIONS})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${ARG_LIBS} veltra_test_main GTest::gtest GTest::gmock)
    if(VELTRA_TSAN)
      if(NOT exe MATCHES "${VELTRA_TSAN_TESTS}")
        continue()
      endif()
      add_dependencies(veltra_tsan_tests ${exe})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${exe}."
      PROPERTIES ENVIRONMENT "VELTRA_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endforeach()
endfunction()

# veltra_add_device_libraries(<prefix> NAMES <names...> TESTS <test programs...>)
# Outside libraries as the tests install them on the device: one shared
# library <prefix>_<name> per tests/fixture/<name>.cpp, which sees the loader's
# declarations only. Each test program depends on them and knows each file as
# <NAME>_FIXTURE (the name in capitals).
function(veltra_add_device_libraries prefix)
  if(NOT VELTRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "NAMES;TESTS" ${ARGN})
  foreach(name IN LISTS ARG_NAMES)
    set(target ${prefix}_${name})
    add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixture/${name}.cpp)
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:platform_loader,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:platform_kernel,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:platform_device,INTERFACE_INCLUDE_DIRECTORIES>)
    string(TOUPPER ${name} upper)
    foreach(exe IN LISTS ARG_TESTS)
      add_dependencies(${exe} ${target})
      target_compile_definitions(${exe} PRIVATE ${upper}_FIXTURE="$<TARGET_FILE:${target}>")
    endforeach()
  endforeach()
endfunction()

include(GoogleTest)
