# cmake -DSOURCE=FILE -DDESTINATION=FILE -P copyifexists.cmake
# Copies SOURCE to DESTINATION when SOURCE exists and differs; does nothing when it is missing.
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
endif()
