# The desktop entry names the program by its full path, and only the install knows that path: `--prefix` may
# differ from the prefix of the configuration, and a staged install (DESTDIR) puts the program where the
# path must not say. The configuration writes the build tree's copy through the same function.

# Writes the entry of `template` to `output`, its Exec naming `program`, its Icon naming `icon`.
function(virodo_write_desktop_entry template output program icon)
  set(VIRODO_DESKTOP_EXEC "${program}")
  # The desktop splits Exec at spaces and expands "%": a path with anything beyond plain characters goes in
  # double quotes, with what is special inside quotes escaped, and every backslash doubled once more for the
  # entry's own string escapes.
  if(NOT VIRODO_DESKTOP_EXEC MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REPLACE "\\" "\\\\\\\\" VIRODO_DESKTOP_EXEC "${VIRODO_DESKTOP_EXEC}")
    string(REPLACE "\"" "\\\\\"" VIRODO_DESKTOP_EXEC "${VIRODO_DESKTOP_EXEC}")
    string(REPLACE "`" "\\\\`" VIRODO_DESKTOP_EXEC "${VIRODO_DESKTOP_EXEC}")
    string(REPLACE "$" "\\\\$" VIRODO_DESKTOP_EXEC "${VIRODO_DESKTOP_EXEC}")
    string(REPLACE "%" "%%" VIRODO_DESKTOP_EXEC "${VIRODO_DESKTOP_EXEC}")
    set(VIRODO_DESKTOP_EXEC "\"${VIRODO_DESKTOP_EXEC}\"")
  endif()
  set(VIRODO_ICON_NAME "${icon}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()

# At install time: installs the entry into `datadir`/applications, naming the program `program` in `bindir`
# under the prefix this install was given (the two folders as GNUInstallDirs keeps them, relative to the
# prefix or absolute). The entry is written in the folder `scratch` first, so that file(INSTALL) puts it in
# place, adds DESTDIR and lists it in the install manifest like every other file.
function(virodo_install_desktop_entry template icon program bindir datadir scratch)
  set(executable "${CMAKE_INSTALL_PREFIX}")
  cmake_path(APPEND executable "${bindir}" "${program}")
  # A relative prefix is taken from the folder the install runs in, as file(INSTALL) takes it.
  cmake_path(ABSOLUTE_PATH executable)
  set(applications "${CMAKE_INSTALL_PREFIX}")
  cmake_path(APPEND applications "${datadir}" applications)
  # One folder per destination: installs into different places may run at once from one build tree.
  string(SHA1 key "$ENV{DESTDIR}${applications}")
  set(scratch "${scratch}/desktop-entry-${key}")
  get_filename_component(name "${template}" NAME_WLE)
  virodo_write_desktop_entry("${template}" "${scratch}/${name}" "${executable}" "${icon}")
  file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${scratch}/${name}")
  file(REMOVE_RECURSE "${scratch}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
