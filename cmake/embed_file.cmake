# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_file.cmake
# Writes a C++ source defining orvane::NAME (the bytes of INPUT) and
# orvane::NAME##Size (their count).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace orvane {\n"
  "extern const unsigned char ${NAME}[];\nextern const int ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "const int ${NAME}Size = ${size};\n"
  "}  // namespace orvane\n")
