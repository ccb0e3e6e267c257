# Build steps that give a module what Windows keeps in its resource section:
#
# tt35_dll_entry(<target>)
#   Runs the library's PLATFORM_DLLMAIN entry (platform/loader.h) once every static constructor of the
#   library, those of the static libraries it carries included, has run. The glue is linked last, so its
#   initialiser comes after all others in the library.
#
# tt35_add_resource(<target> TYPE <type> ID <id> FILE <file> [LANGUAGE <lang>] [UTF16LE_BOM])
#   Embeds a file as a resource. TYPE and ID are numbers (integer ids) or texts (named; matched without
#   regard to case). LANGUAGE defaults to 1033. UTF16LE_BOM converts a UTF-8 file to UTF-16LE with the
#   bytes FF FE in front; otherwise the bytes are embedded as they are.
#
# tt35_add_strings(<target> [LANGUAGE <lang>] STRINGS <id> <text> [<id> <text> ...])
#   Adds strings to the module's string table (LoadStringW). Texts are ASCII.
#
# tt35_version_block(<target> FILE_VERSION <text> [LANGUAGE <lang>] [CODEPAGE <cp>]
#                    [STRINGS <name> <value> ...])
#   Embeds a version block (GetFileVersionInfoW) with one translation (default 0x0409, 0x04B0) whose
#   string table holds FileVersion and the further (name, value) pairs. Texts are ASCII.

set(TT35_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(_tt35_gen_dir target out)
  set(${out} ${CMAKE_CURRENT_BINARY_DIR}/tt35_gen/${target} PARENT_SCOPE)
endfunction()

function(_tt35_c_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A resource type or id as (text or NULL, number) initialisers.
function(_tt35_res_key value out_name out_id)
  if(value MATCHES "^[0-9]+$")
    set(${out_name} "nullptr" PARENT_SCOPE)
    set(${out_id} "${value}" PARENT_SCOPE)
  else()
    _tt35_c_string("${value}" escaped)
    set(${out_name} "\"${escaped}\"" PARENT_SCOPE)
    set(${out_id} "0" PARENT_SCOPE)
  endif()
endfunction()

function(tt35_dll_entry target)
  _tt35_gen_dir(${target} dir)
  set(glue ${dir}/dll_entry_glue.cpp)
  file(CONFIGURE OUTPUT ${glue} CONTENT [[
// Generated: runs the library's entry point once its static constructors have run.
#include "platform/loader.h"

extern "C" void* __dso_handle;
extern "C" __attribute__((visibility("hidden"))) ::platform::BOOL platform_dll_entry_main(
    ::platform::HMODULE, ::platform::DWORD, ::platform::LPVOID);
extern "C" __attribute__((visibility("hidden"))) const char platform_dll_entry_glue = 0;

__attribute__((constructor)) static void PlatformDllEntryReady() {
  ::platform::detail::DllEntryReady(&__dso_handle, &platform_dll_entry_main);
}
]] @ONLY)
  add_library(${target}_dll_entry STATIC ${glue})
  target_link_libraries(${target}_dll_entry PRIVATE platform)
  # Linked after everything the target's own files add, whatever order its CMakeLists uses.
  # (Deferred arguments are expanded when the call runs, so the names are written in now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL target_link_libraries [[${target}]] PRIVATE [[${target}_dll_entry]])")
endfunction()

function(tt35_add_resource target)
  cmake_parse_arguments(R "UTF16LE_BOM" "TYPE;ID;FILE;LANGUAGE" "" ${ARGN})
  if(NOT DEFINED R_TYPE OR NOT DEFINED R_ID OR NOT DEFINED R_FILE)
    message(FATAL_ERROR "tt35_add_resource(${target}): TYPE, ID and FILE are required")
  endif()
  if(NOT DEFINED R_LANGUAGE)
    set(R_LANGUAGE 1033)
  endif()
  get_filename_component(file ${R_FILE} ABSOLUTE)
  _tt35_gen_dir(${target} dir)
  string(MAKE_C_IDENTIFIER "${R_TYPE}_${R_ID}_${R_LANGUAGE}" key)
  set(data ${file})
  if(R_UTF16LE_BOM)
    set(data ${dir}/res_${key}.bin)
    add_custom_command(OUTPUT ${data}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND sh -c "printf '\\377\\376' > '${data}' && iconv -f UTF-8 -t UTF-16LE '${file}' >> '${data}'"
      DEPENDS ${file} VERBATIM)
  endif()
  _tt35_res_key("${R_TYPE}" type_name type_id)
  _tt35_res_key("${R_ID}" id_name id_value)
  _tt35_c_string("${data}" data_path)
  set(src ${dir}/res_${key}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT [[
// Generated: resource @R_TYPE@ @R_ID@ (language @R_LANGUAGE@) from @file@.
#include "platform/resources.h"

asm(".section .rodata.tt35res_@key@,\"a\",%progbits\n"
    ".balign 16\n"
    ".globl tt35res_@key@_begin\n.hidden tt35res_@key@_begin\n"
    ".globl tt35res_@key@_end\n.hidden tt35res_@key@_end\n"
    "tt35res_@key@_begin:\n"
    ".incbin \"@data_path@\"\n"
    "tt35res_@key@_end:\n"
    ".previous\n");
extern "C" const char tt35res_@key@_begin[];
extern "C" const char tt35res_@key@_end[];

namespace {
struct Registration {
  ::platform::detail::EmbeddedResource resource;
  Registration()
      : resource{&resource, @type_name@, @type_id@, @id_name@, @id_value@, @R_LANGUAGE@, tt35res_@key@_begin,
                 static_cast<::platform::DWORD>(tt35res_@key@_end - tt35res_@key@_begin)} {
    ::platform::detail::RegisterResource(resource);
  }
  ~Registration() { ::platform::detail::UnregisterResource(resource); }
} registration;
}  // namespace
]] @ONLY)
  set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${data})
  target_sources(${target} PRIVATE ${src})
  target_link_libraries(${target} PRIVATE platform)
endfunction()

function(tt35_add_strings target)
  cmake_parse_arguments(S "" "LANGUAGE" "STRINGS" ${ARGN})
  if(NOT DEFINED S_LANGUAGE)
    set(S_LANGUAGE 1033)
  endif()
  list(LENGTH S_STRINGS n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "tt35_add_strings(${target}): STRINGS takes pairs of id and text")
  endif()
  set(entries "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET S_STRINGS ${i} id)
    list(GET S_STRINGS ${j} text)
    _tt35_c_string("${text}" text)
    string(APPEND entries "  {&registrations, ${id}, ${S_LANGUAGE}, u\"${text}\"},\n")
  endforeach()
  _tt35_gen_dir(${target} dir)
  string(MD5 hash "${S_LANGUAGE}${S_STRINGS}")
  string(SUBSTRING ${hash} 0 8 hash)
  set(src ${dir}/strings_${S_LANGUAGE}_${hash}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT [[
// Generated: string table entries (language @S_LANGUAGE@).
#include "platform/resources.h"

namespace {
extern const ::platform::detail::EmbeddedString entries[];
struct Registrations {
  Registrations();
  ~Registrations();
} registrations;
const ::platform::detail::EmbeddedString entries[] = {
@entries@};
Registrations::Registrations() {
  for (const auto& e : entries) ::platform::detail::RegisterString(e);
}
Registrations::~Registrations() {
  for (const auto& e : entries) ::platform::detail::UnregisterString(e);
}
}  // namespace
]] @ONLY)
  target_sources(${target} PRIVATE ${src})
  target_link_libraries(${target} PRIVATE platform)
endfunction()

# Appends a little-endian 16-bit number to the byte list `out`.
macro(_tt35_u16 out value)
  math(EXPR _lo "(${value}) & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _hi "((${value}) >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND ${out} ${_lo} ${_hi})
endmacro()

# Appends an ASCII text as UTF-16LE with its terminator.
function(_tt35_utf16 out text)
  set(bytes ${${out}})
  string(LENGTH "${text}" len)
  if(len GREATER 0)
    string(HEX "${text}" hex)
    math(EXPR last "${len} - 1")
    foreach(i RANGE 0 ${last})
      math(EXPR at "${i} * 2")
      string(SUBSTRING ${hex} ${at} 2 byte)
      if("${byte}" STRGREATER "7f")
        message(FATAL_ERROR "version block texts are ASCII: ${text}")
      endif()
      list(APPEND bytes 0x${byte} 0x00)
    endforeach()
  endif()
  list(APPEND bytes 0x00 0x00)
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

function(tt35_version_block target)
  cmake_parse_arguments(V "" "FILE_VERSION;LANGUAGE;CODEPAGE" "STRINGS" ${ARGN})
  if(NOT DEFINED V_FILE_VERSION)
    message(FATAL_ERROR "tt35_version_block(${target}): FILE_VERSION is required")
  endif()
  if(NOT DEFINED V_LANGUAGE)
    set(V_LANGUAGE 0x0409)
  endif()
  if(NOT DEFINED V_CODEPAGE)
    set(V_CODEPAGE 0x04B0)
  endif()
  set(pairs FileVersion "${V_FILE_VERSION}" ${V_STRINGS})
  list(LENGTH pairs n)
  math(EXPR count "${n} / 2")
  set(body "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} name)
    list(GET pairs ${j} value)
    string(LENGTH "${name}" name_len)
    string(LENGTH "${value}" value_len)
    _tt35_u16(body ${V_LANGUAGE})
    _tt35_u16(body ${V_CODEPAGE})
    _tt35_u16(body ${name_len})
    _tt35_u16(body ${value_len})
    _tt35_utf16(body "${name}")
    _tt35_utf16(body "${value}")
  endforeach()
  set(head 0x46 0x56 0x42 0x31)
  list(LENGTH body body_len)
  math(EXPR total "12 + 4 + ${body_len}")
  math(EXPR b0 "${total} & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b1 "(${total} >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b2 "(${total} >> 16) & 255" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND head ${b0} ${b1} ${b2} 0x00)
  _tt35_u16(head 1)
  _tt35_u16(head ${count})
  _tt35_u16(head ${V_LANGUAGE})
  _tt35_u16(head ${V_CODEPAGE})
  list(APPEND head ${body})
  list(JOIN head ", " bytes)
  _tt35_gen_dir(${target} dir)
  set(src ${dir}/version_block.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT [[
// Generated: the file's version block (read from the file by GetFileVersionInfoW).
__attribute__((section(".fileversion"), used, aligned(4))) static const unsigned char kVersionBlock[] = {
    @bytes@};
]] @ONLY)
  target_sources(${target} PRIVATE ${src})
endfunction()
