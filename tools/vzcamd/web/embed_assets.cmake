# Turns the page's files into one C++ table, so that vzcamd serves them from
# its own binary, with no files to install and nothing fetched from elsewhere.
#   cmake -DOUTPUT=web_assets.cpp -DASSET_DIR=assets -DASSETS="index.html;app.js" -P embed_assets.cmake
# Each entry: the path it is served under, its media type, an entity tag
# (part of the content's SHA-256, so that a rebuilt page is never taken from
# a browser's cache), and the bytes.
cmake_minimum_required(VERSION 3.25)

function(media_type_of name out)
  get_filename_component(ext "${name}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  else()
    message(FATAL_ERROR "no media type for ${name}")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS ASSETS)
  set(file "${ASSET_DIR}/${name}")
  file(READ "${file}" hex HEX)
  file(SHA256 "${file}" digest)
  string(SUBSTRING "${digest}" 0 16 tag)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  media_type_of("${name}" type)
  string(APPEND arrays "constexpr unsigned char asset${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries
         "    {\"/${name}\", \"${type}\", \"\\\"${tag}\\\"\", asset${index}, sizeof asset${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from tools/vzcamd/web/assets by embed_assets.cmake; do not edit.
#include \"vzcamd/web/embedded_assets.h\"

namespace vzcamd::web {

namespace {

${arrays}
}  // namespace

const EmbeddedAsset embeddedAssets[] = {
${entries}};
const size_t embeddedAssetCount = sizeof embeddedAssets / sizeof embeddedAssets[0];

}  // namespace vzcamd::web
")
# Written only when it changes, so that an unchanged page rebuilds nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
