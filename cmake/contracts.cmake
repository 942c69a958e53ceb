# Fills the package's data directory from the pinned npm packages and our own Solidity.
find_program(NPM npm)
find_program(NODE node)
if(NOT NPM OR NOT NODE)
  message(FATAL_ERROR "vorn needs npm (Node.js) to build, and it is not on the PATH.")
endif()

set(contracts "${PROJECT_SOURCE_DIR}/contracts")
set(installed_packages "${contracts}/node_modules/.package-lock.json")
set(data "${CMAKE_BINARY_DIR}/data")
file(GLOB contract_inputs CONFIGURE_DEPENDS "${contracts}/*.js" "${contracts}/*.sol")

add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/contracts.stamp"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${data}"
  COMMAND "${NODE}" build.js "${data}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/contracts.stamp"
  WORKING_DIRECTORY "${contracts}"
  DEPENDS ${contract_inputs} "${contracts}/package-lock.json"
  COMMENT "Building the contract artefacts")
add_custom_target(contracts ALL DEPENDS "${CMAKE_BINARY_DIR}/contracts.stamp")
install(DIRECTORY "${data}" DESTINATION vorn/config)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${contracts}/package-lock.json")
if("${contracts}/package-lock.json" IS_NEWER_THAN "${installed_packages}")
  execute_process(
    COMMAND "${NPM}" ci --ignore-scripts --silent
    WORKING_DIRECTORY "${contracts}" COMMAND_ERROR_IS_FATAL ANY)
endif()
