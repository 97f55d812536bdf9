# Embeds the built page into the executable. Run at build time with
#   cmake -DDIST=<ui/dist> -DOUT=<folder> -P EmbedAssets.cmake
# It gzips every file of DIST and writes embedded_assets.S (the bytes, through
# .incbin) and embedded_assets.cpp (the table of paths).
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
file(MAKE_DIRECTORY "${OUT}/gz")
set(asm ".section .rodata\n")
set(decls "")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  set(gz "${OUT}/gz/${index}.gz")
  execute_process(COMMAND gzip -9 -n -c "${DIST}/${rel}" OUTPUT_FILE "${gz}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${rel}")
  endif()
  string(APPEND asm ".global vantiro_asset_${index}\n.balign 16\nvantiro_asset_${index}:\n.incbin \"${gz}\"\n.global vantiro_asset_${index}_end\nvantiro_asset_${index}_end:\n")
  string(APPEND decls "extern \"C\" const std::uint8_t vantiro_asset_${index}[];\nextern \"C\" const std::uint8_t vantiro_asset_${index}_end[];\n")
  string(APPEND rows "    {\"/${rel}\", vantiro_asset_${index}, vantiro_asset_${index}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUT}/embedded_assets.S.new" "${asm}")
file(WRITE "${OUT}/embedded_assets.cpp.new"
"// Generated from the built page; do not edit.
#include \"shell/embedded_files.hpp\"

${decls}
namespace vantiro::shell {
const EmbeddedFile kEmbeddedFiles[] = {
${rows}    {\"\", nullptr, nullptr},
};
const std::size_t kEmbeddedFileCount = ${index};
}  // namespace vantiro::shell
")
# Only touch the outputs when they changed, so an unchanged page rebuilds nothing.
foreach(name embedded_assets.S embedded_assets.cpp)
  file(COPY_FILE "${OUT}/${name}.new" "${OUT}/${name}" ONLY_IF_DIFFERENT)
endforeach()
