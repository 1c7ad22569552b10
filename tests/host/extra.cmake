# The configuration file reader is tested on its own as well, as the modules link it.
target_link_libraries(test_host PRIVATE configfile)
