# The web build (scripts/build-web) as a target of the tree, for its tests and
# its benchmark: made in ${WEB_DIR} where emscripten and Node are installed.
# Sets WEB_DIR (empty without them) and QSURVEY_NODE.
find_program(QSURVEY_EMXX em++)
find_program(QSURVEY_NODE node)
set(WEB_DIR "")
if(QSURVEY_EMXX AND QSURVEY_NODE)
  set(WEB_DIR ${CMAKE_BINARY_DIR}/web)
  file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/run/* ${CMAKE_SOURCE_DIR}/pages/*
       ${CMAKE_SOURCE_DIR}/input/* ${CMAKE_SOURCE_DIR}/shared/* ${CMAKE_SOURCE_DIR}/platform/*)
  add_custom_command(OUTPUT ${WEB_DIR}/qsurvey.wasm ${WEB_DIR}/qsurvey.js ${WEB_DIR}/index.html
                     COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-web --out ${WEB_DIR}
                     DEPENDS ${WEB_INPUTS} ${CMAKE_SOURCE_DIR}/scripts/build-web
                     WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                     COMMENT "Building the web build (scripts/build-web)")
  add_custom_target(web ALL DEPENDS ${WEB_DIR}/qsurvey.wasm)
else()
  message(WARNING "em++ or node not found: the web build is not made, its tests skip (scripts/setup --test)")
  set(QSURVEY_NODE "")
endif()
