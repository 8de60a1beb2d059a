# Shared compile settings.
#
# corvel_product_options(target): the shipped uninstaller's code, small and without a runtime to
# speak of: no exceptions, no RTTI, no thread-safe statics, dead code dropped at link time.
# corvel_test_options(target): tests and tools; on win32 linked statically so that Wine needs no
# mingw DLL either.

set(CORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(corvel_product_options target)
  target_compile_options(${target} PRIVATE ${CORVEL_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(CORVEL_WIN32)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(corvel_test_options target)
  target_compile_options(${target} PRIVATE ${CORVEL_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CORVEL_WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

if(CORVEL_SANITIZE AND NOT CORVEL_WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
