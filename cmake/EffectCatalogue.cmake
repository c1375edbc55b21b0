# The effect catalogue: each effect of velEffect.eft once, with every fact the build steps
# take from it (the module's tables, the loader, velfx's help, the frei0r filters, the
# editors' files, OBS, the web API). Included once, by the top-level CMakeLists.txt; the
# folders below read its variables and C++ reads velEffect/EffectCatalogue.h, written from it.
#
# VEL_EFFECTS lists the effects by file stem (velEffect/effects/<stem>*.cpp, class
# C<stem>Effect) in index order: an effect's index is its place in the list. Per effect:
#   KEY       the module's name as a script writes it ("Film Gain" -> film-gain), checked
#             against velEffect.rc below
#   PERIOD    seeds N and N + PERIOD render the same frame; 0: not seeded. The C++ side checks
#             it against the generators and the effect's strength (loader/SeedPeriod.h)
#   ALIASES   other name keys a user may type for it
#   FILTER    the frei0r filter, and with it MLT's and Kdenlive's id
#   FOLDER    the Shotcut folder and the OBS filter id
#   OBS_KEY   the OBS locale key of its title (and of KEY.Moving)
#   MOVING    the editors' default for Moving pattern (the filter's own default stays off)
# The titles and texts the editors and OBS show are in EffectTexts.cmake, keyed by FILTER;
# the module's own names and descriptions stay in velEffect/velEffect.rc alone.
include(${CMAKE_CURRENT_LIST_DIR}/EffectTexts.cmake)

set(VEL_EFFECTS FilmGrain Solarize Splash)

set(VEL_EFFECT_FilmGrain_KEY film-gain)
set(VEL_EFFECT_FilmGrain_PERIOD 4194304)
set(VEL_EFFECT_FilmGrain_ALIASES film-grain)
set(VEL_EFFECT_FilmGrain_FILTER vel-film-gain)
set(VEL_EFFECT_FilmGrain_FOLDER vel_film_gain)
set(VEL_EFFECT_FilmGrain_OBS_KEY FilmGain)
set(VEL_EFFECT_FilmGrain_MOVING 1)

set(VEL_EFFECT_Solarize_KEY solarize)
set(VEL_EFFECT_Solarize_PERIOD 0)
set(VEL_EFFECT_Solarize_ALIASES "")
set(VEL_EFFECT_Solarize_FILTER vel-solarize)
set(VEL_EFFECT_Solarize_FOLDER vel_solarize)
set(VEL_EFFECT_Solarize_OBS_KEY Solarize)
set(VEL_EFFECT_Solarize_MOVING 0)

set(VEL_EFFECT_Splash_KEY splash)
set(VEL_EFFECT_Splash_PERIOD 524288)
set(VEL_EFFECT_Splash_ALIASES "")
set(VEL_EFFECT_Splash_FILTER vel-splash)
set(VEL_EFFECT_Splash_FOLDER vel_splash)
set(VEL_EFFECT_Splash_OBS_KEY Splash)
set(VEL_EFFECT_Splash_MOVING 0)

# The frei0r parameters, in the order hosts number them: a seeded filter's, and those of a
# filter without a seed. Amount comes last, after the parameters older projects already
# number. Each entry is name:type (double or bool); the filters' table is written from these
# (frei0r/FilterTexts.h.in) and the editors take the indices.
set(VEL_FREI0R_PARAMS_SEEDED seed:double animated:bool amount:double)
set(VEL_FREI0R_PARAMS_STILL amount:double)

# Derived facts: the index, the name (from the resource script), whether seeded, and the
# period's power of two.
set(vel_rc ${CMAKE_CURRENT_LIST_DIR}/../velEffect/velEffect.rc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vel_rc})
file(STRINGS ${vel_rc} vel_rc_lines ENCODING UTF-8 REGEX "^[ \t]*[0-9]+[ \t]*,?[ \t]*\"")
set(vel_index 0)
foreach(vel_effect IN LISTS VEL_EFFECTS)
  set(VEL_EFFECT_${vel_effect}_INDEX ${vel_index})
  # Effect i's name is string 500 + 2i (velEffect.rc).
  math(EXPR vel_name_id "500 + 2 * ${vel_index}")
  set(VEL_EFFECT_${vel_effect}_NAME "")
  foreach(vel_line IN LISTS vel_rc_lines)
    if(vel_line MATCHES "^[ \t]*${vel_name_id}[ \t]*,?[ \t]*\"(.*)\"")
      set(VEL_EFFECT_${vel_effect}_NAME "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(TOLOWER "${VEL_EFFECT_${vel_effect}_NAME}" vel_key)
  string(REGEX REPLACE "[ _-]" "-" vel_key "${vel_key}")
  if(NOT vel_key STREQUAL VEL_EFFECT_${vel_effect}_KEY)
    message(FATAL_ERROR "EffectCatalogue.cmake: ${vel_effect} has the key "
            "${VEL_EFFECT_${vel_effect}_KEY}, but velEffect.rc names effect ${vel_index} "
            "\"${VEL_EFFECT_${vel_effect}_NAME}\"")
  endif()
  set(VEL_EFFECT_${vel_effect}_SEEDED FALSE)
  set(VEL_EFFECT_${vel_effect}_PERIOD_LOG2 "")
  if(VEL_EFFECT_${vel_effect}_PERIOD GREATER 0)
    set(VEL_EFFECT_${vel_effect}_SEEDED TRUE)
    set(vel_log2 0)
    set(vel_power 1)
    while(vel_power LESS VEL_EFFECT_${vel_effect}_PERIOD)
      math(EXPR vel_power "${vel_power} * 2")
      math(EXPR vel_log2 "${vel_log2} + 1")
    endwhile()
    if(NOT vel_power EQUAL VEL_EFFECT_${vel_effect}_PERIOD)
      message(FATAL_ERROR "EffectCatalogue.cmake: ${vel_effect}'s period is no power of two")
    endif()
    set(VEL_EFFECT_${vel_effect}_PERIOD_LOG2 ${vel_log2})
  endif()
  math(EXPR vel_index "${vel_index} + 1")
endforeach()
set(VEL_EFFECT_COUNT ${vel_index})

# vel_frei0r_params(OUT SEEDED|STILL): the parameter list of that kind of filter.
function(vel_frei0r_params out seeded)
  if(seeded)
    set(${out} ${VEL_FREI0R_PARAMS_SEEDED} PARENT_SCOPE)
  else()
    set(${out} ${VEL_FREI0R_PARAMS_STILL} PARENT_SCOPE)
  endif()
endfunction()

# vel_frei0r_param_index(OUT SEEDED NAME): the index hosts give parameter NAME of such a
# filter; empty when it has none.
function(vel_frei0r_param_index out seeded name)
  vel_frei0r_params(params ${seeded})
  set(index "")
  set(i 0)
  foreach(param IN LISTS params)
    if(param MATCHES "^${name}:")
      set(index ${i})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} "${index}" PARENT_SCOPE)
endfunction()

# The header for the C++ side, and the target that puts it on a target's include path.
set(VEL_CATALOGUE_INCLUDE_DIR ${PROJECT_BINARY_DIR}/catalogue)
set(VEL_CATALOGUE_ROWS "")
set(VEL_CATALOGUE_CONSTANTS "")
set(VEL_CATALOGUE_ALIASES "")
set(VEL_CATALOGUE_CLASSES "")
set(VEL_CATALOGUE_TEXTS "")
foreach(vel_effect IN LISTS VEL_EFFECTS)
  set(vel_effect_index ${VEL_EFFECT_${vel_effect}_INDEX})
  set(vel_moving false)
  if(VEL_EFFECT_${vel_effect}_MOVING)
    set(vel_moving true)
  endif()
  set(vel_moving_key nullptr)
  if(VEL_EFFECT_${vel_effect}_SEEDED)
    set(vel_moving_key "\"${VEL_EFFECT_${vel_effect}_OBS_KEY}.Moving\"")
  endif()
  string(APPEND VEL_CATALOGUE_ROWS
         "    {\"${VEL_EFFECT_${vel_effect}_KEY}\", ${VEL_EFFECT_${vel_effect}_PERIOD}u, "
         "\"${VEL_EFFECT_${vel_effect}_FOLDER}\", \"${VEL_EFFECT_${vel_effect}_OBS_KEY}\", "
         "${vel_moving_key}, ${vel_moving}},\n")
  string(APPEND VEL_CATALOGUE_CONSTANTS "constexpr int k${vel_effect} = ${vel_effect_index};\n")
  foreach(vel_alias IN LISTS VEL_EFFECT_${vel_effect}_ALIASES)
    string(APPEND VEL_CATALOGUE_ALIASES
           "    {\"${vel_alias}\", \"${VEL_EFFECT_${vel_effect}_KEY}\"},\n")
  endforeach()
  if(VEL_CATALOGUE_CLASSES)
    string(APPEND VEL_CATALOGUE_CLASSES ", ")
  endif()
  string(APPEND VEL_CATALOGUE_CLASSES "C${vel_effect}Effect")
  string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" vel_words "${vel_effect}")
  string(TOUPPER "${vel_words}" vel_upper)
  string(APPEND VEL_CATALOGUE_TEXTS
         "#define VEL_${vel_upper}_NAME \"${VEL_EFFECT_${vel_effect}_NAME}\"\n")
  if(VEL_EFFECT_${vel_effect}_SEEDED)
    string(APPEND VEL_CATALOGUE_TEXTS
           "#define VEL_${vel_upper}_PERIOD \"${VEL_EFFECT_${vel_effect}_PERIOD}\"\n"
           "#define VEL_${vel_upper}_PERIOD_LOG2 \"${VEL_EFFECT_${vel_effect}_PERIOD_LOG2}\"\n")
  endif()
endforeach()
if(VEL_CATALOGUE_ALIASES STREQUAL "")
  # C++ has no empty arrays.
  message(FATAL_ERROR "EffectCatalogue.cmake: no effect has an alias; the alias table needs one")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/EffectCatalogue.h.in
               ${VEL_CATALOGUE_INCLUDE_DIR}/velEffect/EffectCatalogue.h @ONLY)
add_library(velCatalogue INTERFACE)
target_include_directories(velCatalogue INTERFACE ${VEL_CATALOGUE_INCLUDE_DIR})
