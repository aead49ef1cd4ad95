cmake_minimum_required(VERSION 3.25)
# Copies data/ into the build's bin/ folder. Installation files are refreshed;
# files the user edits (settings, item list, anti-spam list) are laid down only
# when missing, so running from the build folder never loses them.
file(MAKE_DIRECTORY ${DST}/ini ${DST}/log)
file(GLOB files RELATIVE ${SRC} ${SRC}/ini/* ${SRC}/log/* ${SRC}/*.jpg ${SRC}/icons/*)
set(user_files ini/gvars.ini ini/poplist.ini ini/spamlist.ini)
foreach(f IN LISTS files)
  if(f IN_LIST user_files AND EXISTS ${DST}/${f})
    continue()
  endif()
  get_filename_component(dir ${DST}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SRC}/${f} ${DST}/${f} ONLY_IF_DIFFERENT)
endforeach()
