# TARNEL_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; TARNEL_SANITIZE=thread with ThreadSanitizer.
if(TARNEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TARNEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TARNEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNEL_SANITIZE must be address, thread or empty")
endif()
