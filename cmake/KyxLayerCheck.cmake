# The layer check: scripts/check-layers.py compares every include and every
# link of the targets with the layer table of docs/architecture.md. CMake
# hands it the links as the build knows them, so the check reads no CMake
# files itself. Included last, once every target exists.

function(_kyx_targets_collect dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _kyx_targets_collect("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(kyx_layer_check)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python interpreter: the layer check is not run")
    return()
  endif()
  _kyx_targets_collect("${PROJECT_SOURCE_DIR}" _targets)
  set(_text "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_dir ${_t} SOURCE_DIR)
    file(RELATIVE_PATH _dir "${PROJECT_SOURCE_DIR}" "${_dir}")
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${_t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_links ${_t} LINK_LIBRARIES)
    endif()
    # Linker flags and generator expressions (the whole-archive file list)
    # are no targets; what a target links whole it names in KYX_LINKED_WHOLE.
    set(_names)
    foreach(_l IN LISTS _links)
      if(_l AND NOT _l MATCHES "^(-|\\$<)")
        list(APPEND _names "${_l}")
      endif()
    endforeach()
    get_target_property(_whole ${_t} KYX_LINKED_WHOLE)
    if(NOT _whole)
      set(_whole "")
    endif()
    string(APPEND _text "${_t}\t${_dir}\t${_names}\t${_whole}\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/kyx_target_links.txt" "${_text}")

  add_test(NAME layers
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/check-layers.py"
            --root "${PROJECT_SOURCE_DIR}" --links "${PROJECT_BINARY_DIR}/kyx_target_links.txt")
  add_test(NAME layers_checker
    COMMAND Python3::Interpreter -m unittest -v test_check_layers
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/scripts")
  set_tests_properties(layers layers_checker PROPERTIES LABELS layers)
endfunction()
