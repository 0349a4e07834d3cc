# Builds a 100 000-call program folder and counts its calls with the sqlite3 shell.
file(REMOVE_RECURSE "${DIR}")
execute_process(COMMAND "${GENDATA}" --calls 100000 --seed 7 "${DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gendata failed: ${rc}")
endif()
execute_process(COMMAND "${SQLITE3}" "${DIR}/Narvos2000.mdb" "select count(*) from Chiamate;"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "100000")
  message(FATAL_ERROR "sqlite3 says '${out}' (${rc})")
endif()
execute_process(COMMAND "${SQLITE3}" "${DIR}/Narvos2000.mdb" "pragma journal_mode;"
                OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "wal")
  message(FATAL_ERROR "journal mode '${mode}', want wal")
endif()
file(REMOVE_RECURSE "${DIR}")
