# quenor_set_warnings(target): the warnings the project's own sources are held to.
function(quenor_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()
