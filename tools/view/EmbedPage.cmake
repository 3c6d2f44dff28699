# Turns every file of the page's folder into one C++ source of byte arrays, so that the
# program serves its page from memory and reads no file at run time. Run as
#   cmake -DPAGE_DIR=<folder> -DOUTPUT=<file.cpp> -P EmbedPage.cmake
# The output is rewritten only when its text changes, so that an unchanged page does not
# rebuild the program. Only the file types the server may serve are taken; others stop
# the build, so that a file the page needs is never left out without a word.
cmake_minimum_required(VERSION 3.16)

file(GLOB names RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT names)
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS names)
    if(IS_DIRECTORY "${PAGE_DIR}/${name}")
        continue()
    endif()
    if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
        message(FATAL_ERROR "page file '${name}': a served name is letters, digits, '.', '_', '-'")
    endif()
    string(REGEX MATCH "\\.[^.]*$" ext "${name}")
    if(ext STREQUAL ".html")
        set(mime "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
        set(mime "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
        set(mime "text/css; charset=utf-8")
    elseif(ext STREQUAL ".svg")
        set(mime "image/svg+xml")
    elseif(ext STREQUAL ".png")
        set(mime "image/png")
    else()
        message(FATAL_ERROR "page file '${name}': the server serves .html .js .css .svg .png only")
    endif()
    file(READ "${PAGE_DIR}/${name}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Lines of bounded length, for compilers and editors.
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
    string(APPEND body "const unsigned char kFile${index}[] = {\n${bytes}0};\n")
    string(APPEND table "    {\"${name}\", \"${mime}\", kFile${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()

set(text "// Made by tools/view/EmbedPage.cmake from tools/view/page/; do not edit.
#include \"tools/view/ViewPage.h\"

namespace {
${body}
const CViewPage::CFile kFiles[] = {
${table}    {nullptr, nullptr, nullptr, 0},
};
}  // namespace

const CViewPage::CFile* CViewPage::GetFiles() noexcept { return kFiles; }
")
set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
