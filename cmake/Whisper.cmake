# whisper.cpp and ggml, built from source as static libraries. The source is
# not part of the repository: scripts/fetch-whisper puts it into
# third_party/whisper.cpp (run here when it is missing). The libraries get
# their own flags only; ours live on `vantiro_flags`.

set(VANTIRO_WHISPER_DIR "${CMAKE_SOURCE_DIR}/third_party/whisper.cpp"
    CACHE PATH "The whisper.cpp source tree")

if(NOT EXISTS "${VANTIRO_WHISPER_DIR}/CMakeLists.txt")
  message(STATUS "Fetching the whisper.cpp source")
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-whisper" "${VANTIRO_WHISPER_DIR}"
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0 OR NOT EXISTS "${VANTIRO_WHISPER_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No whisper.cpp source in ${VANTIRO_WHISPER_DIR}: run scripts/fetch-whisper")
  endif()
endif()

# Portable code for any x86-64 with AVX2 (or the ARM baseline), not tuned to
# the building machine; no GPU back ends; only the libraries.
# option() in their CMakeLists must honour these plain variables.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)

add_subdirectory("${VANTIRO_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# whisper.cpp builds itself as Release (-O3) when left to its own defaults;
# the libraries get that optimisation here too rather than our RelWithDebInfo's
# -O2, so they run the code whisper-cli runs. The debug information stays.
foreach(whisper_target IN ITEMS ggml-base ggml-cpu ggml whisper)
  target_compile_options(${whisper_target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
endforeach()
