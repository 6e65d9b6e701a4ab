# Writes a file's bytes as one constant array in a header:
#   cmake -DINPUT=file -DOUTPUT=header -DNAME=identifier -P embed.cmake
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "#pragma once\n// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n"
     "inline constexpr unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
     "inline constexpr std::size_t ${NAME}Size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
