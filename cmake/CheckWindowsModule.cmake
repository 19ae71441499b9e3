# Test script (cmake -P) for the built Windows module, read with the MinGW binutils and wrestool:
#   -DMODULE=<the DLL in the bundle> -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DSTRINGS=<...-strings>
#   -DWRESTOOL=<wrestool> -DMANIFEST=<the manifest source file>
# It must be a PE32+ (64-bit) DLL that exports exactly GetPluginFactory, InitDll and ExitDll, imports
# only DLLs that come with Windows, and holds exactly the version resource and the manifest.
cmake_minimum_required(VERSION 3.22)
set(failures "")
macro(fail message)
    string(APPEND failures "  ${message}\n")
endmacro()

foreach(var MODULE OBJDUMP STRINGS WRESTOOL MANIFEST)
    if(NOT ${var})
        message(FATAL_ERROR "${var} not given")
    endif()
endforeach()
if(NOT EXISTS "${MODULE}")
    message(FATAL_ERROR "no module at ${MODULE}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed")
endif()

# The base relocation listing that follows the tables is long and of no interest here.
string(FIND "${headers}" "\nPE File Base Relocations" relocations)
if(relocations GREATER 0)
    string(SUBSTRING "${headers}" 0 ${relocations} headers)
endif()

# PE32+ (optional header magic 0x20b), a DLL for x86-64.
if(NOT headers MATCHES "file format pei-x86-64" OR NOT headers MATCHES "\nMagic[ \t]+020b")
    fail("not a PE32+ x86-64 image")
endif()
string(FIND "${headers}" "\n\tDLL\n" dll_flag)
if(dll_flag LESS 0)
    fail("not a DLL")
endif()

# Exports: the rows after "[Ordinal/Name Pointer] Table" look like "\t[   0] ExitDll".
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_0-9@]+" export_rows "${headers}")
set(exports "")
foreach(row IN LISTS export_rows)
    string(REGEX REPLACE ".*\\] " "" name "${row}")
    list(APPEND exports "${name}")
endforeach()
list(SORT exports)
message(STATUS "exports: ${exports}")
if(NOT exports STREQUAL "ExitDll;GetPluginFactory;InitDll")
    fail("exports are '${exports}', expected ExitDll;GetPluginFactory;InitDll")
endif()

# Imports: only DLLs that every Windows has (no GCC runtime, C++ library, winpthread or zlib DLL).
set(system_dlls advapi32 comctl32 comdlg32 crypt32 d2d1 dwrite dxgi gdi32 imm32 kernel32 msvcrt ole32
    oleaut32 opengl32 rpcrt4 shell32 shlwapi user32 uxtheme version winhttp wininet winmm ws2_32 wsock32)
string(REGEX MATCHALL "DLL Name: [^\n]+" import_rows "${headers}")
set(imports "")
foreach(row IN LISTS import_rows)
    string(REGEX REPLACE "DLL Name: " "" dll "${row}")
    string(STRIP "${dll}" dll)
    list(APPEND imports "${dll}")
    string(TOLOWER "${dll}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST system_dlls)
        fail("imports ${dll}, which is not a Windows system DLL")
    endif()
endforeach()
message(STATUS "imports: ${imports}")
if(NOT imports)
    fail("no imports found (objdump output not understood)")
endif()

# Resources: the version resource (16) numbered 1 and the manifest (24) numbered 2, nothing else.
execute_process(COMMAND "${WRESTOOL}" -l "${MODULE}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
message(STATUS "resources:\n${listing}")
string(REGEX MATCHALL "--type=[^ ]+ --name=[^ ]+" resources "${listing}")
if(NOT result EQUAL 0 OR NOT resources STREQUAL "--type=16 --name=1;--type=24 --name=2")
    fail("resources are '${resources}', expected the version resource 1 and the manifest 2")
endif()

# The manifest, byte for byte the project's manifest file.
set(extracted "${CMAKE_CURRENT_BINARY_DIR}/module-manifest.xml")
file(REMOVE "${extracted}")
execute_process(COMMAND "${WRESTOOL}" -x --raw --type=24 --name=2 -o "${extracted}" "${MODULE}" RESULT_VARIABLE result)
set(manifest_in_module "")
if(EXISTS "${extracted}")
    file(READ "${extracted}" manifest_in_module)
endif()
file(READ "${MANIFEST}" manifest_source)
message(STATUS "manifest:\n${manifest_in_module}")
if(NOT result EQUAL 0 OR NOT manifest_in_module STREQUAL manifest_source)
    fail("the manifest in the module differs from ${MANIFEST}")
endif()

# The version resource's texts, in order (keys and values of the string table, the translation key).
set(extracted "${CMAKE_CURRENT_BINARY_DIR}/module-version.bin")
file(REMOVE "${extracted}")
execute_process(COMMAND "${WRESTOOL}" -x --raw --type=16 --name=1 -o "${extracted}" "${MODULE}" RESULT_VARIABLE result)
execute_process(COMMAND "${STRINGS}" -el -n 4 "${extracted}" OUTPUT_VARIABLE texts)
string(REGEX REPLACE "\n$" "" texts "${texts}")
string(REPLACE "\n" ";" texts "${texts}")
message(STATUS "version resource texts: ${texts}")
set(expected_texts VS_VERSION_INFO StringFileInfo 040904E4 CompanyName roridod FileDescription RoraduRar2
    FileVersion 2.0.4 ProductName RoraduRar2 ProductVersion 2.0.4 VarFileInfo Translation)
if(NOT result EQUAL 0 OR NOT texts STREQUAL "${expected_texts}")
    fail("version resource texts are '${texts}'")
endif()

# The fixed part: signature, structure version, file version 2.0.4.0, product version 0.0.0.0, flags
# mask, flags, OS, type, subtype and date all 0 (little-endian 32-bit words from the signature on).
set(version_hex "")
if(EXISTS "${extracted}")
    file(READ "${extracted}" version_hex HEX)
endif()
string(FIND "${version_hex}" "bd04effe" at)
if(at LESS 0)
    fail("no VS_FIXEDFILEINFO in the version resource")
else()
    string(SUBSTRING "${version_hex}" ${at} 104 fixed)
    message(STATUS "VS_FIXEDFILEINFO: ${fixed}")
    string(REPEAT "00000000" 9 zeros)
    if(NOT fixed STREQUAL "bd04effe000001000000020000000400${zeros}")
        fail("VS_FIXEDFILEINFO is ${fixed}")
    endif()
endif()

# The translation: language 0x0409, code page 0x04E4, the resource's last four bytes.
if(NOT version_hex MATCHES "5400720061006e0073006c006100740069006f006e000000(0000)?0904e404$")
    fail("the translation is not 0x0409/0x04E4")
endif()

if(failures)
    message(FATAL_ERROR "The Windows module is not as it should be:\n${failures}")
endif()
