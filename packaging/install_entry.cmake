# Writes and installs one menu entry, at install time (see CMakeLists.txt):
# LUMO_ENTRY_TEMPLATE with its Exec set to LUMO_ENTRY_PROGRAM, into
# LUMO_ENTRY_DIR (DESTDIR applies), by way of LUMO_ENTRY_WORK_DIR.
#
# Exec is the program's path as one argument by freedesktop.org's rules
# for menu entries: quoted when it holds a character that Exec
# reserves (a space, say), with ", `, $ and \ escaped inside the quotes;
# % doubled; and every \ written twice, as string values escape it.
set(LUMO_EXEC "${LUMO_ENTRY_PROGRAM}")
if(LUMO_EXEC MATCHES "[^A-Za-z0-9/._+%-]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" LUMO_EXEC "${LUMO_EXEC}")
  set(LUMO_EXEC "\"${LUMO_EXEC}\"")
endif()
string(REPLACE "%" "%%" LUMO_EXEC "${LUMO_EXEC}")
string(REPLACE "\\" "\\\\" LUMO_EXEC "${LUMO_EXEC}")

get_filename_component(name "${LUMO_ENTRY_TEMPLATE}" NAME_WE)
file(READ "${LUMO_ENTRY_TEMPLATE}" entry)
string(CONFIGURE "${entry}" entry @ONLY)
file(WRITE "${LUMO_ENTRY_WORK_DIR}/${name}.desktop" "${entry}")
file(INSTALL DESTINATION "${LUMO_ENTRY_DIR}" TYPE FILE FILES "${LUMO_ENTRY_WORK_DIR}/${name}.desktop")
