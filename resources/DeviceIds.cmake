# Fills the USB IDs of the device that the configuration names into a
# template: @VID@ and @PID@ as udev reads them from sysfs (four lower-case
# hexadecimal digits), @VID_UPPER@ and @PID_UPPER@ in capitals as modaliases
# write them, and any other variable given with -D. The IDs are read as the
# updater reads them: "0x", then hexadecimal digits.
# Usage: cmake -DCONFIG=FILE.xml -DTEMPLATE=FILE.in -DOUTPUT=FILE [-DNAME=VALUE...] -P DeviceIds.cmake
file(READ "${CONFIG}" config)
foreach(id IN ITEMS vid pid)
    string(REGEX MATCHALL "<${id}>[^<]*</${id}>" elements "${config}")
    list(LENGTH elements count)
    if(NOT count EQUAL 1 OR NOT elements MATCHES "^<${id}>0x0*([0-9A-Fa-f]+)")
        message(FATAL_ERROR "${CONFIG}: ${OUTPUT} needs exactly one <${id}> element whose "
                            "text is 0x and up to four hexadecimal digits, e.g. <${id}>0x1209</${id}>")
    endif()
    set(hex ${CMAKE_MATCH_1})
    string(LENGTH "${hex}" length)
    if(length GREATER 4)
        message(FATAL_ERROR "${CONFIG}: <${id}>0x${hex}: a USB ID has at most four "
                            "hexadecimal digits")
    endif()
    string(TOLOWER "000${hex}" digits)
    string(REGEX MATCH "....$" digits "${digits}")
    string(TOUPPER ${id} name)
    set(${name} ${digits})
    string(TOUPPER ${digits} ${name}_UPPER)
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
