# quorvel_module(NAME <name> [DEPS <targets>...] [TEST_DEPS <targets>...] [EXCLUDE <files>...])
#
# Makes the folder's library `quorvel_<name>` from every *.cpp beside the CMakeLists.txt that is
# not a test, and one test executable `<name>_tests` from every *_test.cpp, registered with CTest.
# Files are globbed so that adding a source needs no edit here.
function(quorvel_module)
  cmake_parse_arguments(QM "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()
  foreach(ex IN LISTS QM_EXCLUDE)
    list(REMOVE_ITEM lib_sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    list(REMOVE_ITEM test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(target quorvel_${QM_NAME})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${QM_DEPS})
    target_compile_definitions(${target} PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${QM_DEPS})
  endif()
  if(test_sources)
    add_executable(${QM_NAME}_tests ${test_sources})
    target_link_libraries(${QM_NAME}_tests PRIVATE ${target} ${QM_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${QM_NAME}_tests PRIVATE
      QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QUORVEL_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
    add_test(NAME ${QM_NAME} COMMAND ${QM_NAME}_tests --gtest_brief=1)
    set_tests_properties(${QM_NAME} PROPERTIES TIMEOUT 600 LABELS "cpp")
    if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
      set_tests_properties(${QM_NAME} PROPERTIES
        ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan-suppressions.txt")
    endif()
  endif()
endfunction()

# quorvel_embed(TARGET <target> DIR <folder> NAME <c identifier>)
# Embeds every file below <folder> into <target> as a read-only file set named <name>.
function(quorvel_embed)
  cmake_parse_arguments(QE "" "TARGET;DIR;NAME" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${QE_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${QE_NAME}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND quorvel_embedgen ${QE_NAME} ${QE_DIR} ${out}
    DEPENDS quorvel_embedgen ${files}
    COMMENT "Embedding ${QE_DIR} as ${QE_NAME}")
  target_sources(${QE_TARGET} PRIVATE ${out})
endfunction()
