# The warnings the project's own code is held to, as compile options of its targets: CMAKE_CXX_FLAGS,
# which CMake starts from the user's CXXFLAGS, stays the user's. CI turns them into errors with
# CMAKE_COMPILE_WARNING_AS_ERROR.

# morvane_warn_on_own_targets(): gives every target defined in the project's folders the warnings.
# Called once at the end of the top CMakeLists.txt; targets of sources from elsewhere (GoogleTest
# built from its source folder for a cross build) keep their own settings.
function(morvane_warn_on_own_targets)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE inside)
      if(inside)
        list(APPEND folders ${subfolder})
      endif()
    endforeach()
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        if(MSVC)
          target_compile_options(${target} PRIVATE /W4)
        else()
          target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()
