# The driver set's version and names: the one place the deliverables' version blocks (and the tests
# that read them) take them from.
#
# tt35_deliverable_version(<target> <file name> <description>)
#   Embeds the version block of a deliverable: FileVersion and ProductVersion as Windows writes them
#   ("1, 2, 3, 4"), CompanyName, ProductName, FileDescription, InternalName, OriginalFilename and
#   LegalCopyright.

set(TT35_VERSION 1.2612.0.24)
set(TT35_COMPANY "Zendrel Incorporated")
set(TT35_PRODUCT "Zendrel Tolvin T35")
set(TT35_COPYRIGHT "Copyright (C) 2010-2026 Zendrel Incorporated")

string(REPLACE "." ", " TT35_VERSION_TEXT "${TT35_VERSION}")

function(tt35_deliverable_version target filename description)
  get_filename_component(internal ${filename} NAME_WE)
  tt35_version_block(${target} FILE_VERSION "${TT35_VERSION_TEXT}"
    STRINGS ProductVersion "${TT35_VERSION_TEXT}"
            CompanyName "${TT35_COMPANY}"
            ProductName "${TT35_PRODUCT}"
            FileDescription "${description}"
            InternalName "${internal}"
            OriginalFilename "${filename}"
            LegalCopyright "${TT35_COPYRIGHT}")
endfunction()

# The texts a test compares a deliverable's block with.
function(tt35_version_definitions target)
  target_compile_definitions(${target} PRIVATE
    TT35_VERSION_TEXT="${TT35_VERSION_TEXT}" TT35_COMPANY="${TT35_COMPANY}" TT35_PRODUCT="${TT35_PRODUCT}"
    TT35_COPYRIGHT="${TT35_COPYRIGHT}")
endfunction()
