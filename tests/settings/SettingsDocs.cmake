# SPDX-License-Identifier: BSD-2-Clause-Patent
# What is written of the settings outside their table, checked against it: the README's options
# table (every option once, in the table's order, with its default), the integration guide's
# record table (every record name with its option, in the record's order) and
# cmake/other-settings.txt (every recorded setting once, away from its default). Each drift is one
# line naming the file and what it should say.
#   cmake -DSOURCE=<source tree> -P SettingsDocs.cmake

include("${SOURCE}/cmake/SettingsTable.cmake")

# lsd_table_rows(OUT FILE HEADING REGEX): the lines of FILE's first Markdown table after the line
# HEADING that match REGEX, each as "group 1=group 2".
function(lsd_table_rows out file heading regex)
  # Its lines as a list: a semicolon would split one, and none is needed to read the rows.
  file(READ "${SOURCE}/${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(rows "")
  set(state before)
  foreach(line IN LISTS lines)
    if(state STREQUAL "before" AND line STREQUAL "${heading}")
      set(state heading)
    elseif(state STREQUAL "heading" AND line MATCHES "^\\|")
      set(state table)
    elseif(state STREQUAL "table" AND NOT line MATCHES "^\\|")
      break()
    endif()
    if(state STREQUAL "table" AND line MATCHES "${regex}")
      list(APPEND rows "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# lsd_compare(WHERE EXPECTED ACTUAL): one error naming WHERE and both lists when they differ.
function(lsd_compare where expected actual)
  if(NOT expected STREQUAL actual)
    string(REPLACE ";" ", " expected "${expected}")
    string(REPLACE ";" ", " actual "${actual}")
    message(SEND_ERROR "${where}: the settings table (cmake/settings/table.cmake) gives\n  "
                       "${expected}\nbut it has\n  ${actual}")
  endif()
endfunction()

set(options "")
set(records "")
foreach(name IN LISTS LSD_OPTIONS)
  list(APPEND options "${name}=${${name}_DEFAULT}")
  if(${name}_RECORD)
    list(APPEND records "${${name}_RECORD}=${name}")
  endif()
endforeach()

lsd_table_rows(readme README.md "## Build options" "^\\| `(LSD_[A-Z0-9_]+)` \\| ([^ |]+) \\|")
lsd_compare("README.md, the options table of \"Build options\" (option=default)" "${options}"
            "${readme}")
lsd_table_rows(guide docs/integration.md "| name in the record | option |"
               "^\\| `([a-z0-9]+)` \\| `(LSD_[A-Z0-9_]+)` \\|")
lsd_compare("docs/integration.md, the record table (name=option)" "${records}" "${guide}")

# Every recorded setting away from its default in cmake/other-settings.txt, once.
file(STRINGS "${SOURCE}/cmake/other-settings.txt" lines REGEX "^LSD_")
set(seen "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(LSD_[A-Z0-9_]+)=(.+)$" OR NOT CMAKE_MATCH_1 IN_LIST LSD_OPTIONS)
    message(SEND_ERROR "cmake/other-settings.txt: ${line} is not NAME=VALUE of a setting of the table")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  if(name IN_LIST seen)
    message(SEND_ERROR "cmake/other-settings.txt: ${name} twice")
  endif()
  list(APPEND seen ${name})
  math(EXPR value "${value}")
  math(EXPR default "${${name}_DEFAULT}")
  if(value EQUAL default)
    message(SEND_ERROR "cmake/other-settings.txt: ${line} is ${name}'s default")
  endif()
endforeach()
foreach(name IN LISTS LSD_OPTIONS)
  if(${name}_RECORD AND NOT name IN_LIST seen)
    message(SEND_ERROR "cmake/other-settings.txt lacks ${name}, a value away from its default "
                       "${${name}_DEFAULT}")
  endif()
endforeach()
