# Runs the client with bad command lines and without a display. A bad command line must exit with
# status 2, a missing display with status 1, and each must explain itself in one line on stderr.
# Arguments of one case are separated by "|".

# Library traces also go to stderr; only the client's own line is looked at here.
set(ENV{DEXMO_TRACE_LEVEL} -1)
set(ENV{DISPLAY} "")

function(expect_failure expected case)
    string(REPLACE "|" ";" arguments "${case}")
    execute_process(COMMAND "${CLIENT}" ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(STRIP "${err}" err)
    string(FIND "${err}" "\n" newline)
    if(NOT status EQUAL expected OR NOT err MATCHES "^dexmo-capture: " OR NOT newline EQUAL -1)
        message(FATAL_ERROR "'${case}': exit status ${status} (expected ${expected}), stderr '${err}'")
    endif()
endfunction()

set(cases
    "--bogus"
    "--fps|0"
    "--fps|61"
    "--fps|ten"
    "--seconds|-1"
    "--window|0"
    "--window|0xZZ"
    "--pid|-5"
    "--display"
    "--display|1|--window|0x200001")
foreach(case IN LISTS cases)
    expect_failure(2 "${case}")
endforeach()

foreach(case IN ITEMS "--list" "--seconds|1")
    expect_failure(1 "${case}")
endforeach()
