# Shared compile settings.
#
# corvel_product_options(target): the shipped uninstaller's code, small and without a runtime to
# speak of: no exceptions, no RTTI, no thread-safe statics, dead code dropped at link time. Data is
# not given sections of its own: the PE linker script has no place for zero-initialised ones but
# .data, where they would take file space that .bss does not.
# corvel_test_options(target): tests and tools; on win32 linked statically so that Wine needs no
# mingw DLL either.

set(CORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(corvel_product_options target)
  target_compile_options(${target} PRIVATE ${CORVEL_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(CORVEL_WIN32)
    # The headers offer nothing newer than Windows 95 and NT 4.0; anything newer is taken with
    # GetProcAddress, with a way on when it is missing.
    target_compile_definitions(${target} PRIVATE WINVER=0x0400 _WIN32_WINNT=0x0400)
    target_compile_options(${target} PRIVATE -ffunction-sections -fno-ident)
    if(CORVEL_WIN64)
      # x64 has SSE2 everywhere and no 80386 to keep; its unwind tables stay: a fault in a shared
      # DLL is dispatched and unwound to its guard through them, frame by frame.
    else()
      # Windows 95 runs on an 80386: its instructions only, but for the MMX routines that the
      # processor's answer chooses (core/byte_search.h), tuned for the machines that run it today.
      target_compile_options(${target} PRIVATE -march=i386 -mtune=generic -fno-asynchronous-unwind-tables)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# corvel_no_runtime_link(target): a win32 executable without the C runtime, started at
# CorvelProcessStart (engine/process_start.cpp), importing only the four system DLLs.
# The 64-bit stubs are for Windows from XP x64 (subsystem 5.2) and also take the high-entropy
# address space.
function(corvel_no_runtime_link target)
  if(CORVEL_WIN64)
    set(entry CorvelProcessStart)
    set(subsystem -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,2 -Wl,--high-entropy-va)
  else()
    set(entry _CorvelProcessStart@0)
    set(subsystem -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0)
  endif()
  target_link_options(${target} PRIVATE -nostdlib -nostartfiles -Wl,-e,${entry} -Wl,--gc-sections ${subsystem}
    -Wl,--dynamicbase -Wl,--nxcompat -s -Wl,-Map=$<TARGET_FILE:${target}>.map)
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32 advapi32 gcc)
endfunction()

function(corvel_test_options target)
  target_compile_options(${target} PRIVATE ${CORVEL_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CORVEL_WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# Wine places every module and allocation below 4 GB, where a pointer cut to 32 bits still works:
# the 64-bit build refuses such casts at compile time instead.
if(CORVEL_WIN64)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:-Werror=pointer-to-int-cast> $<$<COMPILE_LANGUAGE:C,CXX>:-Werror=int-to-pointer-cast>)
endif()

if(CORVEL_SANITIZE AND NOT CORVEL_WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# corvel_library(name PORTABLE files... WIN32_ONLY files... HOST_ONLY files... ELSEWHERE files...):
# a static library of the product from its directory's files: PORTABLE ones in both builds,
# WIN32_ONLY ones (they call the platform) on win32, HOST_ONLY ones (the platform's stand-ins)
# on the host. ELSEWHERE names the directory's files that other targets build. A .cpp file of
# the directory that stands in no list is a configuration error, so none is left out unseen.
function(corvel_library name)
  cmake_parse_arguments(ARG "" "" "PORTABLE;WIN32_ONLY;HOST_ONLY;ELSEWHERE" ${ARGN})
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(listed ${ARG_PORTABLE} ${ARG_WIN32_ONLY} ${ARG_HOST_ONLY} ${ARG_ELSEWHERE})
  list(REMOVE_ITEM present ${listed})
  if(present)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: ${present} in no source list of ${name}")
  endif()
  if(CORVEL_WIN32)
    add_library(${name} STATIC ${ARG_PORTABLE} ${ARG_WIN32_ONLY})
  else()
    add_library(${name} STATIC ${ARG_PORTABLE} ${ARG_HOST_ONLY})
  endif()
  corvel_product_options(${name})
endfunction()

# corvel_old_windows(target): a win32 program meant to run on the oldest systems the uninstaller
# supports: built and linked with the win32 thread model (see win32-threads.sh).
function(corvel_old_windows target)
  if(CORVEL_WIN32)
    set(launcher ${PROJECT_SOURCE_DIR}/cmake/win32-threads.sh)
    set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER ${launcher} CXX_COMPILER_LAUNCHER ${launcher}
                                               RULE_LAUNCH_LINK ${launcher})
  endif()
endfunction()
