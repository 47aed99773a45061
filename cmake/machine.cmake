# The machine velmo is built for: the wired and the wireless interface it watches and its data
# file system. They are fixed into the program, its window and its manual page; nothing is read
# at run time. Each value is checked here, so a name that could never match, or could not be
# shown, stops the configure with a message naming its setting.
set(VELMO_WIRED_INTERFACE "enp3s0" CACHE STRING "The wired network interface velmo shows")
set(VELMO_WIRELESS_INTERFACE "wlp5s0" CACHE STRING "The wireless network interface velmo shows")
set(VELMO_DATA_MOUNT "/media/quil/data" CACHE STRING
    "The mount point of the file system velmo shows beside /")

# Bytes as CMake's regular expressions need them; a value from the command line never holds a
# NUL, since it came through a C string.
string(ASCII 9 10 11 12 13 32 _velmo_whitespace)
string(ASCII 1 _velmo_first_control)
string(ASCII 31 _velmo_last_control)
string(ASCII 127 _velmo_delete)
foreach(byte 128 143 144 159 160 191 194 223 224 225 236 237 238 239 240 241 243 244)
  string(ASCII ${byte} _velmo_${byte})
endforeach()
set(_velmo_tail "[${_velmo_128}-${_velmo_191}]")
# Well-formed UTF-8 (no overlong forms, no surrogates), one character at a time.
set(_velmo_utf8_character
    "[ -~]"
    "[${_velmo_194}-${_velmo_223}]${_velmo_tail}"
    "${_velmo_224}[${_velmo_160}-${_velmo_191}]${_velmo_tail}"
    "[${_velmo_225}-${_velmo_236}${_velmo_238}${_velmo_239}]${_velmo_tail}${_velmo_tail}"
    "${_velmo_237}[${_velmo_128}-${_velmo_159}]${_velmo_tail}"
    "${_velmo_240}[${_velmo_144}-${_velmo_191}]${_velmo_tail}${_velmo_tail}"
    "[${_velmo_241}-${_velmo_243}]${_velmo_tail}${_velmo_tail}${_velmo_tail}"
    "${_velmo_244}[${_velmo_128}-${_velmo_143}]${_velmo_tail}${_velmo_tail}")
list(JOIN _velmo_utf8_character "|" _velmo_utf8_character)

function(_velmo_reject setting value why)
  message(FATAL_ERROR "${setting} is \"${value}\": ${why}")
endfunction()

# Shown in the window, so printable UTF-8 text. The value itself is left out of these messages:
# it would print as garbage.
function(_velmo_check_text setting value)
  if(value MATCHES "[${_velmo_first_control}-${_velmo_last_control}${_velmo_delete}]")
    message(FATAL_ERROR "${setting} holds a control character, which no caption can show")
  endif()
  if(NOT value MATCHES "^(${_velmo_utf8_character})*$")
    message(FATAL_ERROR "${setting} is not valid UTF-8, which the window needs")
  endif()
endfunction()

# What the kernel accepts as an interface name (dev_valid_name): 1 to 15 bytes, no '/', ':' or
# whitespace, and neither "." nor "..".
function(velmo_check_interface setting)
  set(value "${${setting}}")
  string(LENGTH "${value}" length)
  if(length EQUAL 0)
    _velmo_reject(${setting} "${value}" "an interface name needs at least one byte")
  elseif(length GREATER 15)
    _velmo_reject(${setting} "${value}"
                  "an interface name is at most 15 bytes long, this one is ${length}")
  elseif(value MATCHES "/")
    _velmo_reject(${setting} "${value}" "an interface name holds no '/'")
  elseif(value MATCHES "[${_velmo_whitespace}]")
    _velmo_reject(${setting} "${value}" "an interface name holds no whitespace")
  elseif(value MATCHES ":")
    _velmo_reject(${setting} "${value}" "an interface name holds no ':'")
  elseif(value STREQUAL "." OR value STREQUAL "..")
    _velmo_reject(${setting} "${value}" "\".\" and \"..\" are not interface names")
  endif()
  _velmo_check_text(${setting} "${value}")
endfunction()

# Matched against the kernel's list of mounts, which holds absolute paths without a trailing
# '/', empty, "." or ".." parts.
function(velmo_check_mount_point setting)
  set(value "${${setting}}")
  if(NOT value MATCHES "^/")
    _velmo_reject(${setting} "${value}" "a mount point is an absolute path, starting with '/'")
  elseif(value STREQUAL "/")
    _velmo_reject(${setting} "${value}" "/ has a row of its own; choose another file system")
  elseif(value MATCHES "/$")
    _velmo_reject(${setting} "${value}" "a mount point does not end in '/'")
  elseif(value MATCHES "//|/\\.\\.?(/|$)")
    _velmo_reject(${setting} "${value}" "a mount point has no empty, \".\" or \"..\" parts")
  endif()
  _velmo_check_text(${setting} "${value}")
endfunction()

velmo_check_interface(VELMO_WIRED_INTERFACE)
velmo_check_interface(VELMO_WIRELESS_INTERFACE)
velmo_check_mount_point(VELMO_DATA_MOUNT)
if(VELMO_WIRED_INTERFACE STREQUAL VELMO_WIRELESS_INTERFACE)
  message(FATAL_ERROR "VELMO_WIRED_INTERFACE and VELMO_WIRELESS_INTERFACE are both "
                      "\"${VELMO_WIRED_INTERFACE}\": one interface cannot fill both rows")
endif()

# The values as text in XML, in a C++ string literal and in the manual page's source.
function(velmo_escape_xml value out)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  string(REPLACE "'" "&apos;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# '?' too, or "??=" would read as a trigraph to a compiler that warns of them.
function(velmo_escape_c value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "?" "\\?" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One macro argument: a backslash is an escape, a quote is written as one, '-' is a hyphen
# unless written as a minus, and a space would end the argument unless it is quoted.
function(velmo_escape_man value out)
  string(REPLACE "\\" "\\e" value "${value}")
  string(REPLACE "\"" "\\(dq" value "${value}")
  string(REPLACE "-" "\\-" value "${value}")
  if(value MATCHES " ")
    set(value "\"${value}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

foreach(setting VELMO_WIRED_INTERFACE VELMO_WIRELESS_INTERFACE VELMO_DATA_MOUNT)
  velmo_escape_xml("${${setting}}" ${setting}_XML)
  velmo_escape_c("${${setting}}" ${setting}_C)
  velmo_escape_man("${${setting}}" ${setting}_MAN)
endforeach()
