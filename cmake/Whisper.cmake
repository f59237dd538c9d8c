# whisper.cpp with ggml, from the sources scripts/npm-deps puts in
# third_party/whisper.cpp: static libraries `whisper`, `ggml`, `ggml-base`
# and `ggml-cpu`, CPU only, with OpenMP; none of its tests, examples or
# server. Tuned for the machine that builds it (the program runs where it is
# built; without it ggml loses AVX2 and FMA).
set(CORVANE_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${CORVANE_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp is missing from ${CORVANE_WHISPER_DIR}: run scripts/npm-deps")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE ON CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
set(GGML_CPU ON CACHE BOOL "" FORCE)
# ggml's own tiled matrix products for F32/F16 (several times its plain
# dot-product loop on AVX2); they change the last bits of speech
# recognition's arithmetic too.
set(GGML_LLAMAFILE ON CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
# The project's own compiler launcher already goes through ccache.
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
foreach(backend CUDA METAL VULKAN OPENCL SYCL HIP MUSA BLAS RPC KOMPUTE CANN)
  set(GGML_${backend} OFF CACHE BOOL "" FORCE)
endforeach()

# ggml stamps the enclosing checkout's commit into its compile line, which
# would miss the compiler cache after every commit of ours: no commit.
set(GIT_EXE /bin/true)

# Its own sources carry warnings that are not ours to mend.
add_subdirectory(${CORVANE_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
foreach(t whisper ggml ggml-base ggml-cpu)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
    # ggml measures sizes by offsets from a null base pointer and calls its
    # vector kernels through pointers of a looser type, both on purpose.
    if(CORVANE_SANITIZE STREQUAL "address")
      target_compile_options(${t} PRIVATE -fno-sanitize=pointer-overflow,function)
    endif()
    # Linked into the core's shared library.
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endforeach()
