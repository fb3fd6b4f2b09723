# The prompts of rv42ctl test as the operator answers them: at a terminal (a pseudo-terminal in
# its usual mode) and through a pipe that stays open.
if(NOT WIN32)
  rv42_add_test(tst_prompt SOURCES tst_prompt.cpp LIBS rv42processfixture TIMEOUT 600)
  add_dependencies(tst_prompt rv42ctl rv42-sim)
endif()
