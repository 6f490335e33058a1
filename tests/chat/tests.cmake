# The model list is read on the window's thread, whose stack is 1 MiB on
# Windows: its reply-limit rows again on a main stack of that size.
add_test(NAME chat/test_reply_limit_small_stack
  COMMAND prlimit --stack=1048576 -- $<TARGET_FILE:chat_test_reply_limit> modelLists)
set_tests_properties(chat/test_reply_limit_small_stack PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  TIMEOUT 300)
