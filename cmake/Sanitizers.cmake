# QN_SANITIZE takes a comma-separated list for -fsanitize (e.g. "address,undefined" or "thread").
# It applies to every target configured after this file is included, JUCE's included, because a
# sanitized program must not call into unsanitized code that touches the same memory.
set(QN_SANITIZE "" CACHE STRING "Sanitizers to build with, as given to -fsanitize")

if(QN_SANITIZE)
    add_compile_options(-fsanitize=${QN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QN_SANITIZE})
endif()

# QN_BUILD_FUZZERS builds the libFuzzer targets in fuzz/ (clang only, normally together with
# QN_SANITIZE=address,undefined). Every target gets coverage, JUCE's included, so the fuzzers steer
# by what happens inside JUCE's XML reader as well as in our own code.
option(QN_BUILD_FUZZERS "Build the libFuzzer targets (clang)" OFF)

if(QN_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QN_BUILD_FUZZERS needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
    # The JUCE targets silence two g++-only warnings that clang does not know.
    add_compile_options(-Wno-unknown-warning-option)
endif()
