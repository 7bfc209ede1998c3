# Strict warnings for our own targets; third-party headers are included as SYSTEM.
function(merivane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                                           -Wnon-virtual-dtor -Woverloaded-virtual)
  if(MERIVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# merivane_module(<name> SOURCES ... DEPS ...): a static library in namespace <name>.
function(merivane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(merivane_${name} STATIC ${M_SOURCES})
  target_include_directories(merivane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(merivane_${name} PUBLIC ${M_DEPS})
  merivane_warnings(merivane_${name})
  set_property(GLOBAL APPEND PROPERTY MERIVANE_MODULES merivane_${name})
endfunction()

# merivane_test(<name> SOURCES ... DEPS ... [PROPERTIES ...]): one GoogleTest executable, tests discovered at run time.
function(merivane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  merivane_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "MERIVANE_BUILD_DIR=${PROJECT_BINARY_DIR}" ${T_PROPERTIES})
endfunction()
