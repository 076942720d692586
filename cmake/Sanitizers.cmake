# QN_SANITIZE takes a comma-separated list for -fsanitize (e.g. "address,undefined" or "thread").
# It applies to every target configured after this file is included, JUCE's included, because a
# sanitized program must not call into unsanitized code that touches the same memory.
set(QN_SANITIZE "" CACHE STRING "Sanitizers to build with, as given to -fsanitize")

if(QN_SANITIZE)
    add_compile_options(-fsanitize=${QN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QN_SANITIZE})
endif()
