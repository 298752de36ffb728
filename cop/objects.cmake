# The master API and the NMT services are also delivered as relocatable
# object modules, <build>/cop/nodelink.o and <build>/cop/netcontrol.o, for C
# programs that bring their own main: nodelink.o needs the CAN controller
# (can_ctrl, vcan_bus) at link time, netcontrol.o needs nodelink.o.
# The library tessaro_cop takes the very same objects, so the program and
# the delivered modules cannot differ.
set(cop_module_objects "")
foreach(module nodelink netcontrol)
  add_library(cop_${module}_obj OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/${module}.c)
  target_link_libraries(cop_${module}_obj PRIVATE tessaro_common)
  target_include_directories(cop_${module}_obj PRIVATE ${PROJECT_SOURCE_DIR}
                             ${TESSARO_VCSID_DIR})
  add_dependencies(cop_${module}_obj vcsid_tessaro_cop)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${module}.o
    COMMAND ${CMAKE_LINKER} -r -o ${CMAKE_CURRENT_BINARY_DIR}/${module}.o $<TARGET_OBJECTS:cop_${module}_obj>
    DEPENDS cop_${module}_obj $<TARGET_OBJECTS:cop_${module}_obj>
    COMMENT "Relocatable object module ${module}.o" VERBATIM COMMAND_EXPAND_LISTS)
  list(APPEND cop_module_objects $<TARGET_OBJECTS:cop_${module}_obj>)
endforeach()
add_custom_target(cop_object_modules ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/nodelink.o ${CMAKE_CURRENT_BINARY_DIR}/netcontrol.o)

get_target_property(cop_sources tessaro_cop SOURCES)
list(FILTER cop_sources EXCLUDE REGEX "/(nodelink|netcontrol)\\.c$")
set_property(TARGET tessaro_cop PROPERTY SOURCES ${cop_sources} ${cop_module_objects})
