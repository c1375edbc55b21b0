# Turns the STRINGTABLE of a resource script into the C++ table that LoadStringW reads where
# there is no resource compiler. Run as: cmake -DRC=in.rc -DOUT=out.cpp -P RcToStringTable.cmake
# With -DEFFECT=i it writes instead a header with the name and description of effect i (ids
# 500 + 2i and the one after) as UTF-8 literals, VEL_EFFECT_NAME and VEL_EFFECT_DESCRIPTION,
# for hosts that must show them without loading the module.
# Understands what our scripts use: // comments, one LANGUAGE statement with numeric primary
# and sub language, and STRINGTABLE entries of the form `id, "text"` (the comma is optional).

cmake_policy(VERSION 3.20)

if(NOT RC OR NOT OUT)
  message(FATAL_ERROR "RcToStringTable: RC and OUT are required")
endif()

file(STRINGS "${RC}" lines ENCODING UTF-8)
set(language "")
set(in_table FALSE)
set(entries "")
set(ids "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([^\"]*)//.*$" "\\1" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^LANGUAGE[ \t]+((0x)?[0-9A-Fa-f]+)[ \t]*,[ \t]*((0x)?[0-9A-Fa-f]+)$")
    math(EXPR language "(${CMAKE_MATCH_3} << 10) | ${CMAKE_MATCH_1}")
  elseif(line STREQUAL "STRINGTABLE")
    set(in_table TRUE)
  elseif(in_table AND (line STREQUAL "BEGIN" OR line STREQUAL "{"))
  elseif(in_table AND (line STREQUAL "END" OR line STREQUAL "}"))
    set(in_table FALSE)
  elseif(in_table AND line MATCHES "^([0-9]+)[ \t]*,?[ \t]*\"(.*)\"$")
    set(id "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    if(id IN_LIST ids)
      message(FATAL_ERROR "${RC}: string id ${id} defined twice")
    endif()
    list(APPEND ids "${id}")
    # In a resource script "" stands for one quote; the backslash escapes are C's.
    string(REPLACE "\"\"" "\\\"" text "${text}")
    set(text_${id} "${text}")
    string(APPEND entries "    {${id}u, u\"${text}\"},\n")
  else()
    message(FATAL_ERROR "${RC}: cannot read line: ${line}")
  endif()
endforeach()

if(language STREQUAL "")
  message(FATAL_ERROR "${RC}: no LANGUAGE statement")
endif()
list(LENGTH ids count)
if(count EQUAL 0)
  message(FATAL_ERROR "${RC}: no STRINGTABLE entries")
endif()

if(DEFINED EFFECT)
  math(EXPR name_id "500 + 2 * ${EFFECT}")
  math(EXPR description_id "${name_id} + 1")
  foreach(id IN ITEMS ${name_id} ${description_id})
    if(NOT DEFINED text_${id})
      message(FATAL_ERROR "${RC}: no string ${id} for effect ${EFFECT}")
    endif()
  endforeach()
  set(content "// Generated from ${RC} at build time; edit the resource script instead.
#pragma once
#define VEL_EFFECT_NAME \"${text_${name_id}}\"
#define VEL_EFFECT_DESCRIPTION \"${text_${description_id}}\"
")
else()
  set(content "// Generated from ${RC} at build time; edit the resource script instead.
#include \"platform/StringTable.h\"

const StringResource g_stringTable[] = {
${entries}};
const unsigned int g_stringTableSize = ${count};
const unsigned int g_stringTableLanguage = ${language}u;
")
endif()
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
