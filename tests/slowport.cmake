# A port whose open takes 10 s (an open made slow by a preloaded library): the window and
# rv42ctl list the ports without waiting on it.
if(TARGET rv42slowopen)
  rv42_add_test(tst_slowport SOURCES tst_slowport.cpp LIBS rv42consolefixture rv42processfixture)
  add_dependencies(tst_slowport rv42slowopen rv42ctl)
  target_compile_definitions(tst_slowport PRIVATE RV42_SLOW_OPEN_LIBRARY="$<TARGET_FILE:rv42slowopen>")
  # The preloaded library comes ahead of the sanitizers' runtime in a sanitizer build.
  set_property(TEST tst_slowport APPEND PROPERTY ENVIRONMENT_MODIFICATION
               "LD_PRELOAD=set:$<TARGET_FILE:rv42slowopen>"
               "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
endif()
