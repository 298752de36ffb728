# Run at build time: writes one header per source file holding that file's
# version-control identification string,
#   #define VCS_ID "$Id: CANopen.cpp 1a2b3c4 2026-12-16 $"
# taken from the last commit that touched the file.  A header is rewritten only
# when its text changes, so an unchanged file is not recompiled.
# Inputs: SRC_DIR (repository top), OUT_DIR, FILES (;-separated, relative to SRC_DIR).
# The list arrives with its separators escaped (\;) when it has several files.
string(REPLACE "\\;" ";" FILES "${FILES}")
foreach(rel IN LISTS FILES)
  get_filename_component(name "${rel}" NAME)
  get_filename_component(dir "${rel}" DIRECTORY)
  get_filename_component(stem "${rel}" NAME_WE)
  set(id "unversioned")
  execute_process(COMMAND git log -1 --format=%h\ %cs -- "${rel}"
                  WORKING_DIRECTORY "${SRC_DIR}"
                  OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(id "${out}")
    execute_process(COMMAND git diff --quiet HEAD -- "${rel}"
                    WORKING_DIRECTORY "${SRC_DIR}" RESULT_VARIABLE dirty ERROR_QUIET)
    if(NOT dirty EQUAL 0)
      set(id "${id} modified")
    endif()
  endif()
  set(text "/* generated at build time */\n#define VCS_ID \"$Id: ${name} ${id} $\"\n")
  set(header "${OUT_DIR}/${dir}/${stem}_vcsid.h")
  set(old "")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${header}" "${text}")
  endif()
endforeach()
