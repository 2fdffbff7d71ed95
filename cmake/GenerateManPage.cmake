# Writes the man page and the bash completion of tpgsim from its own help: `tpgsim --help`
# and `tpgsim COMMAND --help` for each command it lists. Run as
#   cmake -DTPGSIM=exe -DVERSION=x.y.z -DMAN=out.1 -DCOMPLETION=out -P GenerateManPage.cmake
function(help_of out)
  execute_process(COMMAND "${TPGSIM}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TPGSIM} ${ARGN} --help failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff: a backslash is \e, a line starting with . or ' is protected with \&.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The words of the help's section `section` that start its lines (command or option names).
function(first_words out text section)
  string(REGEX MATCH "${section}:\n(.*)" body "${text}")
  set(body "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n[A-Z][A-Za-z]*:\n.*" "" body "${body}")
  string(REPLACE "\n" ";" lines "${body}")
  set(words)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ].*)")
      string(REGEX REPLACE "  .*" "" names "${CMAKE_MATCH_1}")
      string(REGEX REPLACE " .*" "" names "${names}")
      string(REPLACE "," ";" names "${names}")
      list(APPEND words ${names})
    endif()
  endforeach()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

help_of(main)
first_words(commands "${main}" "Subcommands")
first_words(main_options "${main}" "Options")
if(NOT commands)
  message(FATAL_ERROR "no commands in the help of ${TPGSIM}")
endif()

roff(main_roff "${main}")
set(man ".TH TPGSIM 1 \"\" \"tpgsim ${VERSION}\" \"User Commands\"\n")
string(APPEND man ".SH NAME\ntpgsim \\- tool plan generation from NC simulation\n")
string(APPEND man ".SH SYNOPSIS\n.B tpgsim\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n")
string(APPEND man ".SH DESCRIPTION\n.nf\n${main_roff}.fi\n.SH COMMANDS\n")
set(cases "")
foreach(command IN LISTS commands)
  help_of(help ${command})
  roff(help_roff "${help}")
  string(APPEND man ".SS ${command}\n.nf\n${help_roff}.fi\n")
  first_words(options "${help}" "Options")
  list(FILTER options INCLUDE REGEX "^-")
  list(JOIN options " " options)
  string(APPEND cases "    ${command}) words=\"${options}\" ;;\n")
endforeach()
string(APPEND man ".SH FILES\n.TP\n.I ~/.config/tpgsim/host.ini\nthe host settings\n")
string(APPEND man ".TP\n.I ~/.local/share/tpgsim\nthe host's data folder\n")
string(APPEND man ".SH EXIT STATUS\n0 success, 1 a failed run, 2 a usage or settings error.\n")
file(WRITE "${MAN}" "${man}")

list(JOIN commands " " command_words)
list(FILTER main_options INCLUDE REGEX "^-")
list(JOIN main_options " " main_words)
file(WRITE "${COMPLETION}" "# bash completion for tpgsim ${VERSION}, generated from its help
_tpgsim() {
  local cur=\"\${COMP_WORDS[COMP_CWORD]}\" command=\"\" i words
  for ((i = 1; i < COMP_CWORD; i++)); do
    case \"\${COMP_WORDS[i]}\" in
      -*) ;;
      *) command=\"\${COMP_WORDS[i]}\"; break ;;
    esac
  done
  case \"\$command\" in
    \"\") words=\"${command_words} ${main_words}\" ;;
${cases}    *) words=\"\" ;;
  esac
  if [[ -z \"\$command\" || \"\$cur\" == -* ]]; then
    COMPREPLY=(\$(compgen -W \"\$words\" -- \"\$cur\"))
  else
    COMPREPLY=(\$(compgen -f -- \"\$cur\"))
  fi
}
complete -o filenames -F _tpgsim tpgsim
")
